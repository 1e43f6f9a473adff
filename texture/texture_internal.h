// Pieces shared by the texture library's files; not part of the public header.
#ifndef RIVTEX_TEXTURE_INTERNAL_H
#define RIVTEX_TEXTURE_INTERNAL_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "texture/texture.h"

namespace rivtex::texture_detail {

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using buffer_ptr = std::unique_ptr<uint8_t[], free_deleter>;

// Never null for size 0, so an empty image is told apart from a failure.
// A failure is reported as "Error allocating %u bytes".
void *allocate(uint32_t size);

inline buffer_ptr allocate_buffer(uint32_t size) {
    return buffer_ptr(static_cast<uint8_t *>(allocate(size)));
}

// The pixel count of a width x height image whose pixel bytes (count times
// bytes_per_pixel) fit 32 bits; otherwise the image is reported as invalid
// and nothing is returned.
std::optional<uint32_t> checked_pixel_count(int32_t width, int32_t height,
                                            uint32_t bytes_per_pixel);

// Bytes holding count texels of depth bits, a partly filled last byte
// included; nothing when that exceeds 32 bits.
std::optional<uint32_t> texel_bytes(uint32_t count, uint32_t depth);

void report_invalid_depth(int32_t depth);

// A new array for a width x height image of Pixel, its pixel count in
// *count; null after the size's or the allocation's message.
template <class Pixel>
Pixel *new_pixels(int32_t width, int32_t height, uint32_t *count) {
    const std::optional<uint32_t> n = checked_pixel_count(width, height, sizeof(Pixel));
    if (!n)
        return nullptr;
    *count = *n;
    return static_cast<Pixel *>(allocate(*n * sizeof(Pixel)));
}

// save_rgba_png with one uncompressed tEXt chunk of keyword (1 to 79
// printable Latin-1 characters) and text before the image data.
int32_t save_rgba_png_with_text(const rgba_pixel *pixels, int32_t width, int32_t height,
                                const char *path, const char *keyword, const char *text);

// What a PNG file says of itself before its pixels are read: its size, as
// IHDR gives it, and the text of its first tEXt chunk of keyword (with a
// valid CRC, at most 1 MiB). is_png is false, and the rest empty, when the
// file cannot be read or does not start as a PNG file does, which the
// pixels' reader then reports. Prints nothing.
struct png_outline {
    bool is_png = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::string> text;
};
png_outline outline_png(const char *path, const char *keyword);

// How a 16-bit sample becomes 8 bits. strip: its high byte, as libpng
// strips it. own_colour: a colour sample V the expansion (c * 255 / 31) of
// the 5-bit code c whose expansion times 257 is nearest V (the lower code on
// a tie), an alpha sample its high byte (opaque from 32768), so that the
// pixel's own colour is taken from the 16 bits. 8-bit files read alike.
enum class wide_samples { strip, own_colour };

// The 5-bit code a 16-bit colour sample stands for, as above.
uint8_t nearest_5_bit_of_16(uint16_t v);

// load_png_any_rgba over size bytes in memory, name standing for the file
// in its messages; images of more than byte_limit pixel bytes are refused
// as too large.
rgba_pixel *decode_png_any_rgba(const uint8_t *data, size_t size, const char *name,
                                uint32_t byte_limit, int32_t *width, int32_t *height,
                                wide_samples wide = wide_samples::strip);

// decode_png_any_rgba through libpng alone, without the direct decoder of
// the usual files; the two give the same pixels.
rgba_pixel *decode_png_with_libpng(const uint8_t *data, size_t size, const char *name,
                                   uint32_t byte_limit, int32_t *width, int32_t *height,
                                   wide_samples wide = wide_samples::strip);

// load_png_any_rgba, except that with absent given, a path naming no file
// is no error: null with *absent set, and no message.
rgba_pixel *load_png_any_rgba_if_present(const char *path, bool *absent, int32_t *width,
                                         int32_t *height, wide_samples wide = wide_samples::strip);

// 5-bit channel to 8 bits: v * 255 / 31, rounded down.
constexpr std::array<uint8_t, 32> kScale5To8 = [] {
    std::array<uint8_t, 32> table{};
    for (uint32_t v = 0; v < 32; ++v)
        table[v] = static_cast<uint8_t>(v * 255 / 31);
    return table;
}();

// The pixel an RGBA16 texel decodes to.
constexpr rgba_pixel decode_rgba16(uint8_t high, uint8_t low) {
    return rgba_pixel{kScale5To8[high >> 3], kScale5To8[(high & 7) << 2 | low >> 6],
                      kScale5To8[(low >> 1) & 0x1F], static_cast<uint8_t>((low & 1) ? 255 : 0)};
}

// 8-bit channel to the nearest 5-bit value, so that decoding a texel and
// encoding it again gives the same texel.
constexpr uint32_t reduce_8_to_5(uint8_t v) {
    return (v * 31u + 127u) / 255u;
}

// The RGBA16 texel of a pixel, high byte first.
inline void encode_rgba16(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint8_t *out) {
    const uint32_t value = reduce_8_to_5(red) << 11 | reduce_8_to_5(green) << 6 |
                           reduce_8_to_5(blue) << 1 | (alpha != 0 ? 1u : 0u);
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// Whether every one of count indices fits 4 bits; otherwise the first that
// does not is reported with its pixel (x, y) of a width-pixel row.
bool indices_fit_4_bits(const uint8_t *indices, uint32_t count, int32_t width);

// Packs count values below 16 two a byte, the first in the upper half; a
// partly filled last byte gets 0 in its low half.
void pack_4_bit(const uint8_t *values, uint32_t count, uint8_t *out);

}  // namespace rivtex::texture_detail

#endif
