#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "texture/png_direct.h"
#include "texture/png_memory.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

constexpr size_t kSignatureSize = 8;
constexpr uint32_t kRgbaBytes = 4;

enum class failure { none, damaged, too_large, no_memory };

// The state of one read. It lives in the caller of decode, so that what
// libpng's longjmp skips over holds nothing to release; the library's
// callbacks reach it through their user pointers.
struct any_read_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *file = nullptr;  // the bytes come from file, or else from data
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint32_t byte_limit = 0;
    uint8_t *pixels = nullptr;
    wide_samples wide = wide_samples::strip;
    uint8_t *wide_pixels = nullptr;  // own_colour: the 16-bit samples, before they become pixels
    uint32_t width = 0;
    uint32_t height = 0;
    failure failed = failure::none;
    size_t failed_bytes = 0;
    char message[128] = "";
};

any_read_job *job_of_error(png_structp png) {
    return static_cast<any_read_job *>(png_get_error_ptr(png));
}

// Records the library's message instead of printing it; the caller prints
// the one line of the failure.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    any_read_job *job = job_of_error(png);
    if (job->failed == failure::none) {
        job->failed = failure::damaged;
        std::snprintf(job->message, sizeof job->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// Warnings (an unknown profile, a damaged ancillary chunk) do not stop the
// read and are not shown.
void on_png_warning(png_structp, png_const_charp) {}

png_voidp allocate_for_png(png_structp png, png_alloc_size_t size) {
    void *p = rivtex::texture_detail::png_cached_malloc(png, size);
    auto *job = static_cast<any_read_job *>(png_get_mem_ptr(png));
    if (!p && job->failed == failure::none) {
        job->failed = failure::no_memory;
        job->failed_bytes = size;
    }
    return p;
}

void free_for_png(png_structp png, png_voidp p) {
    rivtex::texture_detail::png_cached_free(png, p);
}

void read_png_bytes(png_structp png, png_bytep out, size_t count) {
    auto *job = static_cast<any_read_job *>(png_get_io_ptr(png));
    if (job->file) {
        if (std::fread(out, 1, count, job->file) != count)
            png_error(png, std::ferror(job->file) ? "read error" : "file ends early");
        return;
    }
    if (count > job->size - job->at)
        png_error(png, "file ends early");
    std::memcpy(out, job->data + job->at, count);
    job->at += count;
}

// Every colour type and depth to red, green, blue and alpha: 8-bit, or with
// keep_16 and a 16-bit file, 16-bit.
void ask_for_rgba(png_structp png, png_infop info, bool keep_16) {
    const int color_type = png_get_color_type(png, info);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns)
        png_set_tRNS_to_alpha(png);
    const bool wide = png_get_bit_depth(png, info) == 16;
    if (wide && !keep_16)
        png_set_strip_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns)
        png_set_add_alpha(png, wide && keep_16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
}

// The 16-bit samples (big-endian, r g b a) as 8-bit pixels whose own colours
// are those of the samples.
void narrow_to_own_colours(const uint8_t *wide, uint64_t pixels, uint8_t *out) {
    for (uint64_t k = 0; k < pixels; ++k, wide += 8, out += 4) {
        for (int c = 0; c < 3; ++c) {
            const auto v = static_cast<uint16_t>(wide[2 * c] << 8 | wide[2 * c + 1]);
            out[c] = kScale5To8[nearest_5_bit_of_16(v)];
        }
        out[3] = wide[6];
    }
}

// Every libpng error lands back here through on_png_error. Keep this
// function free of objects with destructors: longjmp would skip them.
bool decode(any_read_job *job) {
    if (setjmp(png_jmpbuf(job->png)))
        return false;

    png_set_sig_bytes(job->png, kSignatureSize);
    // The chunks' CRCs cover every byte already.
    png_set_option(job->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // Only the image and its transparency are read. libpng sizes a buffer by
    // an ancillary chunk's declared length before it reads the data (an
    // sPLT or tEXt chunk of a 50-byte file may ask for 2 GB); skipped, they
    // are read through a small buffer.
    static const png_byte kIgnored[] =
        "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
        "sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kIgnored,
                                static_cast<int>(sizeof kIgnored / 5));
    // Sides up to the format's own maximum, instead of libpng's default of a
    // million: the byte limit below decides, with a message that says so.
    png_set_user_limits(job->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    // Checked before libpng sizes its row buffers for the conversion.
    const uint64_t bytes = uint64_t{job->width} * job->height * kRgbaBytes;
    if (bytes > job->byte_limit) {
        job->failed = failure::too_large;
        return false;
    }

    const bool wide =
        job->wide == wide_samples::own_colour && png_get_bit_depth(job->png, job->info) == 16;
    ask_for_rgba(job->png, job->info, wide);
    const int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    const uint32_t depth = wide ? 16 : 8;
    const size_t row_bytes = size_t{job->width} * kRgbaBytes * (depth / 8);
    if (png_get_rowbytes(job->png, job->info) != row_bytes ||
        png_get_bit_depth(job->png, job->info) != depth ||
        png_get_channels(job->png, job->info) != 4)
        png_error(job->png, "no RGBA conversion for this file");

    job->pixels = static_cast<uint8_t *>(std::malloc(bytes > 0 ? bytes : 1));
    uint8_t *rows = job->pixels;
    if (job->pixels && wide) {
        job->wide_pixels = static_cast<uint8_t *>(std::malloc(bytes > 0 ? 2 * bytes : 1));
        rows = job->wide_pixels;
    }
    if (!rows) {
        job->failed = failure::no_memory;
        job->failed_bytes = wide ? 2 * bytes : bytes;
        return false;
    }
    // What png_read_image does, without an array of row pointers as large as
    // the image is high.
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < job->height; ++y)
            png_read_row(job->png, rows + y * row_bytes, nullptr);
    }
    png_read_end(job->png, nullptr);
    if (wide)
        narrow_to_own_colours(rows, uint64_t{job->width} * job->height, job->pixels);
    return true;
}

void report_failure(const any_read_job &job, const char *name) {
    switch (job.failed) {
        case failure::too_large:
            report_error("%s: image too large (%u x %u)\n", name, static_cast<unsigned>(job.width),
                         static_cast<unsigned>(job.height));
            break;
        case failure::no_memory:
            report_error("%s: cannot allocate %zu bytes\n", name, job.failed_bytes);
            break;
        case failure::damaged:
            report_error("%s: damaged PNG file (%s)\n", name, job.message);
            break;
        case failure::none:
            report_error("%s: cannot set up libpng to read it\n", name);
            break;
    }
}

// Reads the PNG after its signature, from whichever source job names.
rgba_pixel *read_after_signature(any_read_job *job, const char *name, int32_t *width,
                                 int32_t *height) {
    job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job, on_png_error, on_png_warning,
                                        job, allocate_for_png, free_for_png);
    if (job->png)
        job->info = png_create_info_struct(job->png);
    bool read = false;
    if (job->info) {
        png_set_read_fn(job->png, job, read_png_bytes);
        read = decode(job);
    }
    if (job->png)
        png_destroy_read_struct(&job->png, &job->info, nullptr);
    std::free(job->wide_pixels);
    job->wide_pixels = nullptr;
    if (!read) {
        report_failure(*job, name);
        std::free(job->pixels);
        *width = *height = 0;
        return nullptr;
    }
    *width = static_cast<int32_t>(job->width);
    *height = static_cast<int32_t>(job->height);
    return reinterpret_cast<rgba_pixel *>(job->pixels);
}

bool is_png_signature(const uint8_t *bytes) {
    return png_sig_cmp(bytes, 0, kSignatureSize) == 0;
}

rgba_pixel *refuse(const char *name, const char *why, int32_t *width, int32_t *height) {
    report_error("%s: %s\n", name, why);
    *width = *height = 0;
    return nullptr;
}

}  // namespace

namespace rivtex::texture_detail {

uint8_t nearest_5_bit_of_16(uint16_t v) {
    uint8_t best = 0;
    uint32_t best_distance = UINT32_MAX;
    for (uint8_t c = 0; c < 32; ++c) {
        const uint32_t e = uint32_t{kScale5To8[c]} * 257;
        const uint32_t distance = e > v ? e - v : v - e;
        if (distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return best;
}

rgba_pixel *decode_png_any_rgba(const uint8_t *data, size_t size, const char *name,
                                uint32_t byte_limit, int32_t *width, int32_t *height,
                                wide_samples wide) {
    // The direct decoder takes 8-bit files only.
    if (rgba_pixel *pixels = decode_png_direct(data, size, byte_limit, width, height))
        return pixels;
    return decode_png_with_libpng(data, size, name, byte_limit, width, height, wide);
}

rgba_pixel *decode_png_with_libpng(const uint8_t *data, size_t size, const char *name,
                                   uint32_t byte_limit, int32_t *width, int32_t *height,
                                   wide_samples wide) {
    if (size < kSignatureSize || !is_png_signature(data))
        return refuse(name, "not a PNG file", width, height);
    any_read_job job;
    job.data = data;
    job.size = size;
    job.at = kSignatureSize;
    job.byte_limit = byte_limit;
    job.wide = wide;
    return read_after_signature(&job, name, width, height);
}

}  // namespace rivtex::texture_detail

namespace {

// Files up to this size are read in one go and decoded from memory; larger
// ones (no texture's file is) are streamed.
constexpr int64_t kWholeReadLimit = 1 << 20;

rgba_pixel *cannot(const char *path, const char *what, int32_t *width, int32_t *height) {
    report_error("%s: cannot be %s (%s)\n", path, what, std::strerror(errno));
    *width = *height = 0;
    return nullptr;
}

// The streamed read of an open file, its signature not yet read.
rgba_pixel *stream_png(std::FILE *file, const char *path, int32_t *width, int32_t *height,
                       wide_samples wide) {
    uint8_t signature[kSignatureSize];
    const size_t got = std::fread(signature, 1, kSignatureSize, file);
    if (got != kSignatureSize && std::ferror(file))
        return cannot(path, "read", width, height);
    if (got != kSignatureSize || !is_png_signature(signature))
        return refuse(path, "not a PNG file", width, height);
    any_read_job job;
    job.file = file;
    job.byte_limit = UINT32_MAX;
    job.wide = wide;
    return read_after_signature(&job, path, width, height);
}

}  // namespace

namespace rivtex::texture_detail {

rgba_pixel *load_png_any_rgba_if_present(const char *path, bool *absent, int32_t *width,
                                         int32_t *height, wide_samples wide) {
    if (absent)
        *absent = false;
    const file_ptr file(rivtex::open_file(path, "rb"));
    if (!file) {
        if (absent && errno == ENOENT) {
            *absent = true;
            *width = *height = 0;
            return nullptr;
        }
        return cannot(path, "opened", width, height);
    }
    const int64_t file_size = rivtex::regular_file_size(file.get());
    if (file_size >= 0 && file_size <= kWholeReadLimit) {
        std::vector<uint8_t> bytes;
        try {
            bytes.resize(static_cast<size_t>(file_size));
        } catch (const std::bad_alloc &) {
            report_error("%s: cannot allocate %zu bytes\n", path, static_cast<size_t>(file_size));
            *width = *height = 0;
            return nullptr;
        }
        const size_t size = std::fread(bytes.data(), 1, bytes.size(), file.get());
        if (size < bytes.size() && std::ferror(file.get()))
            return cannot(path, "read", width, height);
        return decode_png_any_rgba(bytes.data(), size, path, UINT32_MAX, width, height, wide);
    }
    return stream_png(file.get(), path, width, height, wide);
}

}  // namespace rivtex::texture_detail

extern "C" rgba_pixel *load_png_any_rgba(const char *path, int32_t *width, int32_t *height) {
    return rivtex::texture_detail::load_png_any_rgba_if_present(path, nullptr, width, height);
}
