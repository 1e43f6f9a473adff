/*
 * Writes and reads PNG files through libpng for tests, and builds and splits raw PNG chunks by
 * hand. Writing and reading are each divided in two: an outer function owns the file, the libpng
 * structs and the row vectors, and an inner one makes the calls that may longjmp and turns an
 * error into false. That way cleanup runs in the outer function on success and failure alike. The
 * chunk functions work on byte vectors alone and need no libpng structs.
 */
#include "texture/testing/png_test_files.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace rivtex::testing {

namespace {

// Grey and palette images keep one channel. Rows are packed and rounded up to whole bytes: 5
// pixels of 4 bits are 20 bits, so (20 + 7) / 8 = 3 bytes.
size_t row_bytes_of(const png_image_data &image) {
    int channels = 1;
    switch (image.color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            break;
    }
    return (static_cast<size_t>(image.width) * channels * image.bit_depth + 7) / 8;
}

// libpng's errors longjmp back into these two: they hold no object with a
// destructor of their own.
bool write_rows(png_structp png, png_infop info, std::FILE *file, const png_image_data *image,
                png_bytepp rows) {
    // An error in any libpng call below lands here a second time with a nonzero value; the caller
    // then frees the structs.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, image->width, image->height, image->bit_depth, image->color_type,
                 image->interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image->color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        // Without a palette of its own, the image gets a grey ramp with as many entries as the bit
        // depth can index: at depth 4, 16 entries with values 0 to 15.
        int entries = 1 << image->bit_depth;
        if (image->palette.empty()) {
            for (int i = 0; i < 256; ++i) {
                palette[i].red = palette[i].green = palette[i].blue = static_cast<png_byte>(i);
            }
        } else {
            // Three bytes per entry; the local array has room for 256 entries, which is 768 bytes.
            entries = static_cast<int>(image->palette.size() / 3);
            for (int i = 0; i < entries; ++i) {
                palette[i].red = image->palette[3 * i];
                palette[i].green = image->palette[3 * i + 1];
                palette[i].blue = image->palette[3 * i + 2];
            }
        }
        png_set_PLTE(png, info, palette, entries);
    }
    // An alpha table takes precedence over a transparent colour. The colour has either one value,
    // for grey, or three, for RGB.
    if (!image->palette_alpha.empty()) {
        png_set_tRNS(png, info, image->palette_alpha.data(),
                     static_cast<int>(image->palette_alpha.size()), nullptr);
    } else if (!image->transparent_colour.empty()) {
        png_color_16 colour = {};
        const std::vector<uint16_t> &c = image->transparent_colour;
        if (c.size() == 1) {
            colour.gray = c[0];
        } else {
            colour.red = c[0];
            colour.green = c[1];
            colour.blue = c[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // For the filters as for the window bits, 0 leaves libpng's own choice in place.
    if (image->filters != 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, image->filters);
    if (image->window_bits != 0)
        png_set_compression_window_bits(png, image->window_bits);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

bool read_rows(png_structp png, png_infop info, std::FILE *file, png_image_data *image,
               std::vector<png_bytep> *rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    image->color_type = png_get_color_type(png, info);
    image->bit_depth = png_get_bit_depth(png, info);
    image->interlace = png_get_interlace_type(png, info);
    // The caller may pass an image that was used before, and insert below only appends.
    image->palette.clear();
    image->palette_alpha.clear();
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) & PNG_INFO_PLTE) {
        for (int i = 0; i < entries; ++i) {
            image->palette.insert(image->palette.end(),
                                  {palette[i].red, palette[i].green, palette[i].blue});
        }
    }
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr) & PNG_INFO_tRNS)
        image->palette_alpha.assign(alphas, alphas + alpha_count);
    // Must come before png_read_update_info, so that png_read_image runs all passes of an
    // interlaced file. No other transformation is requested, so samples keep the file's bit depth
    // and packing.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    // Sized before the row pointers are taken, as a later reallocation would leave them dangling.
    image->samples.assign(row_bytes * image->height, 0);
    rows->resize(image->height);
    for (uint32_t r = 0; r < image->height; ++r) {
        (*rows)[r] = image->samples.data() + r * row_bytes;
    }
    png_read_image(png, rows->data());
    // Reads on to the end of the PNG, so a file cut off after its pixel data fails as well.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool write_png_file(const std::string &path, const png_image_data &image) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const size_t row_bytes = row_bytes_of(image);
    std::vector<uint8_t> samples = image.samples;
    // The copy gives libpng the mutable rows it asks for, and resizing pads missing samples with
    // zeros or drops surplus ones, so each row pointer has a full row behind it.
    samples.resize(row_bytes * image.height);
    std::vector<png_bytep> rows(image.height);
    for (uint32_t r = 0; r < image.height; ++r)
        rows[r] = samples.data() + r * row_bytes;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers failure of either create call, and the destroy function accepts the null
    // pointers.
    const bool written = info && write_rows(png, info, file, &image, rows.data());
    png_destroy_write_struct(&png, &info);
    // Closing comes first in the condition so that it happens even when writing failed; a close
    // that can't flush the data also counts as failure.
    return std::fclose(file) == 0 && written;
}

// On failure the image may already hold the header fields or part of the samples.
bool read_png_file(const std::string &path, png_image_data *image) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool read = info && read_rows(png, info, file, image, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return read;
}

// Big-endian, from at least four bytes. Each byte is widened first, since shifting a promoted int
// of 0x80 or more by 24 would reach the sign bit.
uint32_t be32(const uint8_t *bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The length counts the data alone, while the CRC covers type and data, hence the 4 skipped bytes.
// Empty data gives a 12-byte chunk. The type is copied as given, so it has to be four characters
// to form a well-formed chunk.
std::vector<uint8_t> make_png_chunk(const std::string &type, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> chunk;
    const auto put32 = [&chunk](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(static_cast<uint8_t>(v >> shift));
    };
    put32(static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    put32(static_cast<uint32_t>(crc));
    return chunk;
}

// Returns the chunks found before the first one that doesn't fit, or none if the signature is
// wrong. CRCs are not checked, so damaged chunks are listed too.
std::vector<png_chunk> parse_png_chunks(const std::vector<uint8_t> &bytes) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<png_chunk> chunks;
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return chunks;
    size_t at = 8;
    // Length, type and CRC take 12 bytes, the smallest chunk possible. The position never passes
    // the end, so the subtraction can't wrap.
    while (bytes.size() - at >= 12) {
        const uint32_t length = be32(&bytes[at]);
        // Compares with the room left instead of adding to the position, so a huge length can't
        // overflow the sum.
        if (length > bytes.size() - at - 12)
            break;
        png_chunk chunk;
        chunk.offset = at;
        chunk.type.assign(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        chunk.data.assign(bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

}  // namespace rivtex::testing
