// Indexed PNG files: indices one a byte in memory, 1 to 8 bits a pixel in the
// file, with the palette as PLTE colours and tRNS alphas. libpng's errors come
// to a function of ours that prints one line naming the file and returns
// through longjmp, so a bad file never ends the process.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

// load_ci_png reads this many bytes itself, and read_indexed tells libpng the same number, so the
// two must stay in step.
constexpr size_t kSignatureSize = 8;
// The largest palette a file of either depth can use; it also sets how many entries load_ci_png
// copies out to its caller.
constexpr int kPaletteSize = 256;

// What libpng's handlers know of a call: the file, and the last warning,
// which only shows as part of an error's line (libpng warns of each fault in
// a header, then fails with a general message).
struct png_messages {
    const char *path = nullptr;
    const char *action = nullptr;  // "reading" or "writing"
    // A fixed array, so a longjmp leaves nothing to release. An empty string means that no warning
    // has come yet.
    char warning[160] = {};
};

// The error pointer is the png_messages given when the libpng structure was created, so that
// object must live until the structure is destroyed.
png_messages *messages_of(png_structp png) {
    return static_cast<png_messages *>(png_get_error_ptr(png));
}

// libpng does not allow an error handler to return, so control goes back to the setjmp in
// write_indexed or read_indexed, which then returns false.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    const png_messages *m = messages_of(png);
    if (m->warning[0]) {
        report_error("Error %s PNG file '%s': %s (%s)\n", m->action, m->path, message, m->warning);
    } else {
        report_error("Error %s PNG file '%s': %s\n", m->action, m->path, message);
    }
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
    png_messages *m = messages_of(png);
    // A later warning replaces an earlier one, and a long one is cut to 159 characters. The "%s"
    // keeps a percent sign in the message from being taken as a format.
    std::snprintf(m->warning, sizeof m->warning, "%s", message);
}

// What one write holds; it lives in the caller of write_indexed so that
// libpng's longjmp skips nothing that needs releasing.
struct indexed_write_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t *indices = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 8;
    png_color colours[kPaletteSize] = {};
    png_byte alphas[kPaletteSize] = {};
    int entries = 0;
    // Owned by save_ci_png, which frees it after success and failure alike; null at 8 bits.
    uint8_t *packed_row = nullptr;  // bits 4 only
};

// Keep this function free of objects with destructors: longjmp would skip
// them.
bool write_indexed(indexed_write_job *job, std::FILE *file) {
    // setjmp gives 0 on the direct call and 1 when on_error jumps back. It has to come before the
    // libpng calls below, since an error in one of them needs a live place to return to.
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_init_io(job->png, file);
    png_set_IHDR(job->png, job->info, job->width, job->height, job->bits, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(job->png, job->info, job->colours, job->entries);
    // Alphas go out for all entries, opaque ones included. The png_set calls only fill in the info
    // structure; png_write_info then writes the chunks ahead of the pixel rows.
    png_set_tRNS(job->png, job->info, job->alphas, job->entries, nullptr);
    png_write_info(job->png, job->info);
    for (uint32_t r = 0; r < job->height; ++r) {
        const uint8_t *row = job->indices + static_cast<size_t>(r) * job->width;
        if (job->bits == 4) {
            // libpng expects rows already packed at this depth. One buffer serves every row
            // because png_write_row is done with it on return.
            pack_4_bit(row, job->width, job->packed_row);
            row = job->packed_row;
        }
        png_write_row(job->png, row);
    }
    png_write_end(job->png, job->info);
    return true;
}

}  // namespace

// Checks, palette conversion and the row buffer all come before the file is opened, as "wb"
// empties an existing file: a refused image leaves it as it was. A failure after that can leave an
// incomplete file. The palette must hold 16 or 256 entries, by depth. Returns 0 on success and -1
// on failure.
extern "C" int32_t save_ci_png(const uint8_t *indices, const ci_palette *palette, int32_t width,
                               int32_t height, int32_t bits, const char *path) {
    if (bits != 4 && bits != 8) {
        report_invalid_depth(bits);
        return -1;
    }
    if (width < 1 || height < 1) {
        report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                     static_cast<int>(height));
        return -1;
    }
    const std::optional<uint32_t> count = checked_pixel_count(width, height, 1);
    // Only 4 bits need the index check: at 8 bits every byte value names one of the 256 entries.
    if (!count || (bits == 4 && !indices_fit_4_bits(indices, *count, width)))
        return -1;

    indexed_write_job job;
    job.indices = indices;
    job.width = static_cast<uint32_t>(width);
    job.height = static_cast<uint32_t>(height);
    job.bits = bits;
    // 16 entries for 4 bits and 256 for 8, so the job's arrays are never overrun.
    job.entries = 1 << bits;
    for (int n = 0; n < job.entries; ++n) {
        // An entry takes two bytes: entry 3 is read from bytes 6 and 7.
        const rgba_pixel p = decode_rgba16(palette->texels[2 * n], palette->texels[2 * n + 1]);
        job.colours[n] = png_color{p.red, p.green, p.blue};
        job.alphas[n] = p.alpha;
    }
    if (bits == 4) {
        // Half the width, rounded up: 5 pixels need 3 bytes.
        job.packed_row = static_cast<uint8_t *>(allocate((job.width + 1) / 2));
        if (!job.packed_row)
            return -1;
    }

    std::FILE *file = rivtex::open_file(path, "wb");
    if (!file) {
        report_error("Error creating PNG file '%s'\n", path);
        std::free(job.packed_row);
        return -1;
    }
    png_messages messages;
    messages.path = path;
    messages.action = "writing";
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, on_error, on_warning);
    if (job.png)
        job.info = png_create_info_struct(job.png);
    bool written = false;
    // Without a png structure info stays null as well, so this one test covers both failures.
    if (!job.info) {
        report_error("Error writing PNG file '%s': libpng structures not created\n", path);
    } else {
        written = write_indexed(&job, file);
    }
    if (job.png)
        png_destroy_write_struct(&job.png, &job.info);
    std::free(job.packed_row);
    // Closing writes out what stdio still buffers, so a full disk may show only here. The file is
    // closed even when writing failed.
    const bool closed = std::fclose(file) == 0;
    // A failed write has already printed its line, so this one appears only when closing is the
    // sole fault.
    if (written && !closed)
        report_error("Error writing PNG file '%s': the file cannot be completed\n", path);
    return written && closed ? 0 : -1;
}

namespace {

// What one read holds, for the same reason as indexed_write_job.
struct indexed_read_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const char *path = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 0;
    int entries = 0;
    // Entries past the file's own palette stay zero in all four channels.
    rgba_pixel palette[kPaletteSize] = {};
    png_bytepp rows = nullptr;  // into indices
    // Passes to the caller of load_ci_png on success and is freed there on failure.
    uint8_t *indices = nullptr;
};

// Fills the job's palette from PLTE and tRNS; false after the message when
// the file has no palette.
bool take_palette(indexed_read_job *job) {
    // libpng keeps ownership of the colours and alphas, so they are copied into the job before the
    // structures are destroyed.
    png_colorp colours = nullptr;
    int entries = 0;
    if (!(png_get_PLTE(job->png, job->info, &colours, &entries) & PNG_INFO_PLTE) || entries < 1 ||
        entries > kPaletteSize) {
        report_error("Error reading PNG file '%s': no palette\n", job->path);
        return false;
    }
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    // tRNS may be absent or shorter than PLTE, and entries without an alpha become opaque: with 16
    // colours and 3 alphas, entries 3 to 15 get 255.
    if (!(png_get_tRNS(job->png, job->info, &alphas, &alpha_count, nullptr) & PNG_INFO_tRNS))
        alpha_count = 0;
    job->entries = entries;
    for (int n = 0; n < entries; ++n) {
        job->palette[n] = rgba_pixel{colours[n].red, colours[n].green, colours[n].blue,
                                     n < alpha_count ? alphas[n] : png_byte{255}};
    }
    return true;
}

// Every index must name an entry of the PLTE.
bool indices_in_palette(const indexed_read_job &job) {
    const uint64_t count = static_cast<uint64_t>(job.width) * job.height;
    for (uint64_t k = 0; k < count; ++k) {
        // The bit depth alone does not ensure this: a 4-bit file with 10 colours can still hold
        // indices 10 to 15.
        if (job.indices[k] >= job.entries) {
            report_error(
                "Error reading PNG file '%s': index %u at pixel (%u, %u) past the %d "
                "palette entries\n",
                job.path, static_cast<unsigned>(job.indices[k]),
                static_cast<unsigned>(k % job.width), static_cast<unsigned>(k / job.width),
                job.entries);
            return false;
        }
    }
    return true;
}

// Keep this function free of objects with destructors: longjmp would skip
// them.
bool read_indexed(indexed_read_job *job, std::FILE *file) {
    // Buffers allocated below are stored in the job, not in locals, so load_ci_png can still free
    // them after a jump back to here.
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_init_io(job->png, file);
    // The signature has already been read from the file, so libpng must be told not to look for it
    // again.
    png_set_sig_bytes(job->png, kSignatureSize);
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    // Taken before unpacking is set up, so the caller learns the file's depth although memory
    // holds a byte for each index.
    job->bits = png_get_bit_depth(job->png, job->info);
    const int colour_type = png_get_color_type(job->png, job->info);
    if (colour_type != PNG_COLOR_TYPE_PALETTE) {
        report_error("Error reading PNG file '%s': colour type %d, not indexed\n", job->path,
                     colour_type);
        return false;
    }
    if (!take_palette(job))
        return false;
    const uint64_t count = static_cast<uint64_t>(job->width) * job->height;
    // Both sizes are passed to allocate as 32-bit values, so neither may exceed that range: 65536
    // x 65536 pixels is 2^32 and is refused.
    if (count > UINT32_MAX || static_cast<uint64_t>(job->height) * sizeof(png_bytep) > UINT32_MAX) {
        report_error("Error reading PNG file '%s': invalid image size %u x %u\n", job->path,
                     static_cast<unsigned>(job->width), static_cast<unsigned>(job->height));
        return false;
    }
    // One index a byte, whatever the file's bit depth; all passes merged.
    if (job->bits < 8)
        png_set_packing(job->png);
    png_set_interlace_handling(job->png);
    // Applies the packing and interlace settings, so it must follow them and precede the row size
    // check.
    png_read_update_info(job->png, job->info);
    // Each row pointer has room for exactly width bytes, so libpng's row size must equal that
    // before it writes through them.
    if (png_get_rowbytes(job->png, job->info) != job->width) {
        report_error("Error reading PNG file '%s': rows of %zu bytes for %u pixels\n", job->path,
                     static_cast<size_t>(png_get_rowbytes(job->png, job->info)),
                     static_cast<unsigned>(job->width));
        return false;
    }
    job->indices = static_cast<uint8_t *>(allocate(static_cast<uint32_t>(count)));
    if (!job->indices)
        return false;
    job->rows = static_cast<png_bytepp>(allocate(job->height * sizeof(png_bytep)));
    if (!job->rows)
        return false;
    // Rows lie end to end without padding: at width 5, row 2 starts at index 10.
    for (uint32_t r = 0; r < job->height; ++r)
        job->rows[r] = job->indices + static_cast<size_t>(r) * job->width;
    png_read_image(job->png, job->rows);
    return indices_in_palette(*job);
}

}  // namespace

// The sizes are zeroed first and set again only on success; palette is written only then and must
// have room for 256 entries. The caller owns the returned indices.
extern "C" uint8_t *load_ci_png(const char *path, int32_t *width, int32_t *height, int32_t *bits,
                                rgba_pixel *palette, int32_t *palette_entries) {
    *width = *height = *bits = *palette_entries = 0;
    std::FILE *file = rivtex::open_file(path, "rb");
    if (!file) {
        report_error("Error opening PNG file '%s'\n", path);
        return nullptr;
    }
    indexed_read_job job;
    job.path = path;
    png_messages messages;
    messages.path = path;
    messages.action = "reading";
    bool read = false;
    png_byte signature[kSignatureSize];
    // A file shorter than the signature gets the same message as one with the wrong bytes.
    if (std::fread(signature, 1, kSignatureSize, file) != kSignatureSize ||
        png_sig_cmp(signature, 0, kSignatureSize) != 0) {
        report_error("File '%s' is not recognized as a PNG file\n", path);
    } else if (!(job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, on_error,
                                                  on_warning)) ||
               !(job.info = png_create_info_struct(job.png))) {
        report_error("Error reading PNG file '%s': libpng structures not created\n", path);
    } else {
        read = read_indexed(&job, file);
    }
    if (job.png)
        png_destroy_read_struct(&job.png, &job.info, nullptr);
    // The row pointers serve only the reading, so they go on success too; free accepts null if
    // reading stopped before they were allocated.
    std::free(job.rows);
    std::fclose(file);
    if (!read) {
        // Indices may already exist here, as when a later row is damaged or an index lies past the
        // palette.
        std::free(job.indices);
        return nullptr;
    }
    std::memcpy(palette, job.palette, sizeof job.palette);
    *width = static_cast<int32_t>(job.width);
    *height = static_cast<int32_t>(job.height);
    *bits = job.bits;
    *palette_entries = job.entries;
    return job.indices;
}
