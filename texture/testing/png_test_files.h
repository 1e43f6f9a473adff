// PNG files for the tests, written and read with libpng directly so that the
// library itself is the reference for what a file holds.
#ifndef RIVTEX_PNG_TEST_FILES_H
#define RIVTEX_PNG_TEST_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace rivtex::testing {

// An image as a PNG file stores it: rows of samples back to back, each row
// width * channels * bit_depth / 8 bytes (rounded up); 16-bit samples
// big-endian.
struct png_image_data {
    uint32_t width = 0;
    uint32_t height = 0;
    int color_type = 0;
    int bit_depth = 8;
    int interlace = 0;
    std::vector<uint8_t> samples;
    // A palette image's entries as red, green, blue triples; when empty, a
    // gray ramp of 2^bit_depth entries.
    std::vector<uint8_t> palette;
    // tRNS: the alpha of a palette image's first entries, or the one
    // transparent colour of a gray (1 sample) or RGB (3 samples) image.
    std::vector<uint8_t> palette_alpha;
    std::vector<uint16_t> transparent_colour;
    // The row filters libpng may choose among (PNG_FILTER_NONE, ...), and
    // zlib's window; 0 leaves each to the library.
    int filters = 0;
    int window_bits = 0;
};

// Writes the image with libpng; false after an error of the library.
bool write_png_file(const std::string &path, const png_image_data &image);

// Reads the file with libpng, de-interlaced and otherwise untransformed, with
// the PLTE and tRNS of a palette image; false after an error of the library.
bool read_png_file(const std::string &path, png_image_data *image);

struct png_chunk {
    std::string type;
    std::vector<uint8_t> data;
    size_t offset = 0;  // of the chunk's length field in the file
};

// The chunks of a PNG file in order; empty when the signature is missing.
// Stops at a chunk that runs past the end.
std::vector<png_chunk> parse_png_chunks(const std::vector<uint8_t> &bytes);

uint32_t be32(const uint8_t *bytes);

// A whole chunk: length, type, data and CRC.
std::vector<uint8_t> make_png_chunk(const std::string &type, const std::vector<uint8_t> &data);

}  // namespace rivtex::testing

#endif
