#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "texture/png_memory.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

// The library state of one write. It lives in the caller of write_image so
// that what libpng's longjmp skips over holds nothing to release.
struct png_write_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
};

void release_rows(png_write_job *job) {
    png_free(job->png, job->rows);
    job->rows = nullptr;
}

// Every libpng error lands back here after the library printed it. Keep this
// function free of objects with destructors: longjmp would skip them.
bool write_image(png_write_job *job, std::FILE *file, const uint8_t *pixels, int32_t width,
                 int32_t height, int color_type, uint32_t bytes_per_pixel, const char *keyword,
                 const char *text) {
    if (setjmp(png_jmpbuf(job->png)))
        return false;

    // The library refuses zero, negative (seen as huge) and oversized
    // dimensions here, with its own message.
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
    if (static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(height) > UINT32_MAX) {
        rivtex::report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                             static_cast<int>(height));
        return false;
    }

    // The rows point into the caller's pixels: libpng copies each row into
    // its own buffer before filtering it, and never writes through them.
    job->rows = static_cast<png_bytepp>(
        png_malloc(job->png, static_cast<png_alloc_size_t>(height) * sizeof(png_bytep)));
    for (int32_t r = 0; r < height; ++r) {
        job->rows[r] = const_cast<png_bytep>(pixels + static_cast<size_t>(r) * row_bytes);
    }

    png_init_io(job->png, file);
    if (keyword) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<png_charp>(keyword);
        chunk.text = const_cast<png_charp>(text);
        chunk.text_length = std::strlen(text);
        png_set_text(job->png, job->info, &chunk, 1);
    }
    png_set_rows(job->png, job->info, job->rows);
    png_write_png(job->png, job->info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

int32_t save_png(const uint8_t *pixels, int32_t width, int32_t height, const char *path,
                 int color_type, uint32_t bytes_per_pixel, const char *keyword = nullptr,
                 const char *text = nullptr) {
    std::FILE *file = rivtex::open_file(path, "wb");
    if (!file)
        return -1;

    png_write_job job;
    job.png = rivtex::texture_detail::create_png_writer();
    if (job.png)
        job.info = png_create_info_struct(job.png);
    bool written = false;
    if (job.info) {
        written = write_image(&job, file, pixels, width, height, color_type, bytes_per_pixel,
                              keyword, text);
    }
    release_rows(&job);
    if (job.png)
        png_destroy_write_struct(&job.png, &job.info);
    // Bytes still buffered may fail to reach the file: that is no success.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -1;
}

}  // namespace

namespace rivtex::texture_detail {

int32_t save_rgba_png_with_text(const rgba_pixel *pixels, int32_t width, int32_t height,
                                const char *path, const char *keyword, const char *text) {
    return save_png(reinterpret_cast<const uint8_t *>(pixels), width, height, path,
                    PNG_COLOR_TYPE_RGB_ALPHA, sizeof(rgba_pixel), keyword, text);
}

}  // namespace rivtex::texture_detail

extern "C" int32_t save_rgba_png(const rgba_pixel *pixels, int32_t width, int32_t height,
                                 const char *path) {
    return save_png(reinterpret_cast<const uint8_t *>(pixels), width, height, path,
                    PNG_COLOR_TYPE_RGB_ALPHA, sizeof(rgba_pixel));
}

extern "C" int32_t save_ia_png(const ia_pixel *pixels, int32_t width, int32_t height,
                               const char *path) {
    return save_png(reinterpret_cast<const uint8_t *>(pixels), width, height, path,
                    PNG_COLOR_TYPE_GRAY_ALPHA, sizeof(ia_pixel));
}

extern "C" const char *png_library_version(void) {
    return PNG_LIBPNG_VER_STRING;
}
