/*
 * Loads a PNG file into one block of 8-bit RGBA or gray+alpha pixels through libpng. Both entry
 * points go to load_png, which checks the signature, sets up the library and has read_image fill a
 * png_read_job with rows; a conversion function then writes them to the result. RGBA and
 * gray+alpha files are converted; another colour type ends the program. The job holds what the
 * read allocates apart from the result, so finish can release it after success and failure alike.
 */
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

// load_png reads this many bytes itself before libpng sees the file, and read_image tells libpng
// so; the two must agree.
constexpr size_t kSignatureSize = 8;

// The library state of one read. It lives in the caller of read_image so
// that what libpng's longjmp skips over holds nothing to release.
struct png_read_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
    // How many leading entries of rows point to a row; the entries after them may never have been
    // set.
    uint32_t rows_made = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t row_bytes = 0;
    int color_type = 0;
};

// Works from whatever point the read stopped at: null pointers mark what was never made, and
// rows_made bounds the rows to free.
void release_job(png_read_job *job) {
    if (job->rows) {
        for (uint32_t r = 0; r < job->rows_made; ++r)
            std::free(job->rows[r]);
        std::free(job->rows);
        job->rows = nullptr;
    }
    if (job->png)
        png_destroy_read_struct(&job->png, &job->info, nullptr);
}

// The product is formed in 64 bits: 40000 x 40000 pixels take 3,200,000,000 bytes at 2 bytes each,
// which fit, but 6,400,000,000 at 4, which do not.
bool fits_32_bits(uint64_t a, uint64_t b) {
    return a * b <= UINT32_MAX;
}

// Every libpng error lands back here after the library printed it. Keep this
// function free of objects with destructors: longjmp would skip them.
bool read_image(png_read_job *job, std::FILE *file, uint32_t pixel_bytes) {
    // setjmp returns 0 when called and nonzero when libpng jumps back; job then still holds what
    // was built, for load_png to release.
    if (setjmp(png_jmpbuf(job->png)))
        return false;

    png_init_io(job->png, file);
    png_set_sig_bytes(job->png, kSignatureSize);
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    job->color_type = png_get_color_type(job->png, job->info);
    // Samples of 16 bits arrive as 8, so every row holds exactly the bytes
    // the conversion walks.
    png_set_strip_16(job->png);
    // Applies the strip to the info, so that the row size read next is that of the 8-bit rows.
    png_read_update_info(job->png, job->info);
    job->row_bytes = png_get_rowbytes(job->png, job->info);

    const uint64_t pixels = static_cast<uint64_t>(job->width) * job->height;
    // Checked before the first allocation: the size of a row and of the result are later passed on
    // as 32-bit numbers, which would wrap.
    if (!fits_32_bits(pixels, pixel_bytes) || !fits_32_bits(job->row_bytes, job->height) ||
        !fits_32_bits(job->height, sizeof(png_bytep))) {
        report_error("Error invalid image size %u x %u\n", static_cast<unsigned>(job->width),
                     static_cast<unsigned>(job->height));
        return false;
    }
    job->rows = static_cast<png_bytepp>(allocate(job->height * sizeof(png_bytep)));
    if (!job->rows)
        return false;
    for (uint32_t r = 0; r < job->height; ++r) {
        job->rows[r] = static_cast<png_bytep>(allocate(static_cast<uint32_t>(job->row_bytes)));
        if (!job->rows[r])
            return false;
        // Counted only once the row exists: if row 5 cannot be allocated, rows_made is 5 and
        // release_job frees rows 0 to 4.
        job->rows_made = r + 1;
    }
    png_read_image(job->png, job->rows);
    return true;
}

// The 2 stands for gray and alpha; load_png has turned the other colour types away before it asks.
uint32_t bytes_per_pixel(int color_type) {
    return color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
}

// RGBA rows already have the layout of the result and are copied whole; a gray+alpha pixel (7,
// 200) becomes (7, 7, 7, 200).
void rows_to_rgba(const png_read_job &job, uint8_t *out) {
    auto *pixels = reinterpret_cast<rgba_pixel *>(out);
    for (uint32_t y = 0; y < job.height; ++y) {
        const png_bytep row = job.rows[y];
        rgba_pixel *line = pixels + static_cast<size_t>(y) * job.width;
        if (job.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
            std::memcpy(line, row, static_cast<size_t>(job.width) * 4);
            continue;
        }
        for (uint32_t x = 0; x < job.width; ++x) {
            const uint8_t gray = row[2 * x];
            line[x] = rgba_pixel{gray, gray, gray, row[2 * x + 1]};
        }
    }
}

void rows_to_ia(const png_read_job &job, uint8_t *out) {
    auto *pixels = reinterpret_cast<ia_pixel *>(out);
    if (job.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        report_error("Warning: averaging RGBA PNG to create gray IA\n");
    }
    for (uint32_t y = 0; y < job.height; ++y) {
        const png_bytep row = job.rows[y];
        ia_pixel *line = pixels + static_cast<size_t>(y) * job.width;
        if (job.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            std::memcpy(line, row, static_cast<size_t>(job.width) * 2);
            continue;
        }
        for (uint32_t x = 0; x < job.width; ++x) {
            const png_bytep p = row + 4 * x;
            // At most 765, so a third of it fits a byte. The division rounds down: 10, 20 and 31
            // add up to 61 and give 20.
            const unsigned sum = unsigned{p[0]} + p[1] + p[2];
            line[x] = ia_pixel{static_cast<uint8_t>(sum / 3), p[3]};
        }
    }
}

// Closes everything of the read; standard error is flushed first, so the
// library's lines are out before the caller goes on.
void finish(png_read_job *job, std::FILE *file) {
    release_job(job);
    std::fflush(stderr);
    std::fclose(file);
}

// pixel_bytes must be the size of the pixel that convert writes, since it alone sizes the result.
uint8_t *load_png(const char *path, int32_t *width, int32_t *height, uint32_t pixel_bytes,
                  void (*convert)(const png_read_job &, uint8_t *)) {
    std::FILE *file = rivtex::open_file(path, "rb");
    if (!file) {
        report_error("Error opening PNG file '%s'\n", path);
        return nullptr;
    }

    png_read_job job;
    uint8_t *result = nullptr;
    png_byte signature[kSignatureSize];
    if (std::fread(signature, 1, kSignatureSize, file) != kSignatureSize ||
        png_sig_cmp(signature, 0, kSignatureSize) != 0) {
        report_error("File '%s' is not recognized as a PNG file\n", path);
    } else if (!(job.png =
                     png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr))) {
        report_error("png_create_read_struct failed\n");
    } else if (!(job.info = png_create_info_struct(job.png))) {
        report_error("png_create_info_struct failed\n");
    } else if (read_image(&job, file, pixel_bytes)) {
        if (job.color_type != PNG_COLOR_TYPE_RGB_ALPHA &&
            job.color_type != PNG_COLOR_TYPE_GRAY_ALPHA) {
            const int color_type = job.color_type;
            // std::exit does not unwind this function, so the job and the file are released by
            // hand first.
            finish(&job, file);
            report_error("Don't know how to read PNG color type: %d\n", color_type);
            std::exit(1);
        }
        // Rows hold what the conversion walks; a library that gave less is
        // refused rather than read past.
        if (job.row_bytes >= static_cast<size_t>(job.width) * bytes_per_pixel(job.color_type)) {
            // This 32-bit product cannot wrap, since read_image has checked it with the same
            // pixel_bytes.
            result = static_cast<uint8_t *>(allocate(job.width * job.height * pixel_bytes));
            if (result)
                convert(job, result);
        }
    }
    // A read that ends without pixels gives the size 0 x 0, even if the header was read.
    const uint32_t read_width = result ? job.width : 0;
    const uint32_t read_height = result ? job.height : 0;
    finish(&job, file);
    *width = static_cast<int32_t>(read_width);
    *height = static_cast<int32_t>(read_height);
    return result;
}

}  // namespace

extern "C" rgba_pixel *load_png_rgba(const char *path, int32_t *width, int32_t *height) {
    return reinterpret_cast<rgba_pixel *>(
        load_png(path, width, height, sizeof(rgba_pixel), rows_to_rgba));
}

extern "C" ia_pixel *load_png_ia(const char *path, int32_t *width, int32_t *height) {
    return reinterpret_cast<ia_pixel *>(
        load_png(path, width, height, sizeof(ia_pixel), rows_to_ia));
}
