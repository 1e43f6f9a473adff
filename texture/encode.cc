/*
 * Packs pixels and indices into texels in a buffer the caller supplies, and tells how large that
 * buffer must be. An encoder first goes through encodable and writes only once it has passed, so a
 * refusal leaves the buffer untouched; ci_to_texels at depth 4 also scans its indices before
 * packing. Encoders return 0 or -1. rgba_to_ia stands apart: it changes the pixel type, returns a
 * new array and can feed ia_to_texels or i_to_texels.
 */
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/report.h"

namespace rivtex::texture_detail {

// Reports the first index that is too large and stops. With width 5, k = 7 is pixel (2, 1). The
// divisions by width cannot meet zero, since an image of width 0 has no pixels to loop over.
bool indices_fit_4_bits(const uint8_t *indices, uint32_t count, int32_t width) {
    for (uint32_t k = 0; k < count; ++k) {
        if (indices[k] > 0xF) {
            const auto w = static_cast<uint32_t>(width);
            report_error("Error index %u at pixel (%u, %u) does not fit 4 bits\n",
                         static_cast<unsigned>(indices[k]), static_cast<unsigned>(k % w),
                         static_cast<unsigned>(k / w));
            return false;
        }
    }
    return true;
}

// Values must be at most 15, or the second of a pair would spill into the first. 1, 15, 7 become
// 0x1F, 0x70.
void pack_4_bit(const uint8_t *values, uint32_t count, uint8_t *out) {
    // Written as k + 1 < count because count - 1 would wrap to a huge number for an empty image.
    for (uint32_t k = 0; k + 1 < count; k += 2)
        out[k / 2] = static_cast<uint8_t>(values[k] << 4 | values[k + 1]);
    if (count % 2)
        out[count / 2] = static_cast<uint8_t>(values[count - 1] << 4);
}

}  // namespace rivtex::texture_detail

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

// Nearest codes of the decoders' steps: x17 for 4-bit values, x36 for the
// 3-bit IA4 intensity (18, half-way between 0 and 36, goes up).
constexpr uint32_t nearest_4_bit(uint8_t v) {
    // 8 gives 16 / 17 = 0, 9 gives 1, and 255 gives 263 / 17 = 15, so the code stays within 4
    // bits.
    return (v + 8u) / 17u;
}
constexpr uint32_t nearest_ia4_intensity(uint8_t v) {
    // 255 gives 273 / 36 = 7, the largest 3-bit code, though it decodes to 252.
    return (v + 18u) / 36u;
}

bool is_one_of(int32_t depth, std::initializer_list<int32_t> depths) {
    for (const int32_t d : depths) {
        if (depth == d)
            return true;
    }
    return false;
}

// The checks every encoder makes before writing, in order: the depth, the
// image size under the rule of its pixels, the room in the caller's buffer.
// The pixel count, or nothing after the message.
std::optional<uint32_t> encodable(int32_t width, int32_t height, int32_t depth,
                                  std::initializer_list<int32_t> depths, uint32_t pixel_bytes,
                                  size_t texels_size) {
    if (!is_one_of(depth, depths)) {
        report_invalid_depth(depth);
        return std::nullopt;
    }
    const std::optional<uint32_t> count = checked_pixel_count(width, height, pixel_bytes);
    if (!count)
        return std::nullopt;
    // Depth at most 8 bits a pixel byte, so the bytes fit 32 bits.
    const uint32_t bytes = *texel_bytes(*count, static_cast<uint32_t>(depth));
    if (texels_size < bytes) {
        report_error("Error texel buffer of %zu bytes is too small for %u bytes\n", texels_size,
                     static_cast<unsigned>(bytes));
        return std::nullopt;
    }
    return count;
}

// Writes count texels of depth 1, 4 or 8, value(k) giving texel k's bits, the
// first texel of each byte in its upper bits; a partly filled last byte gets
// 0 in its unused bits.
template <typename Value>
void pack(uint32_t count, uint32_t depth, uint8_t *out, Value value) {
    // Depth must divide 8 evenly. value(k) must fit in depth bits, or it would disturb the texels
    // already placed in the byte.
    const uint32_t per_byte = 8 / depth;
    const uint32_t bytes = *texel_bytes(count, depth);
    for (uint32_t b = 0; b < bytes; ++b) {
        uint32_t byte = 0;
        for (uint32_t j = 0; j < per_byte; ++j) {
            const uint32_t k = b * per_byte + j;
            // value is not called past the last texel, so it never reads beyond the pixels. Three
            // 1-bit texels 1, 0, 1 give 0xA0.
            byte = byte << depth | (k < count ? value(k) : 0u);
        }
        out[b] = static_cast<uint8_t>(byte);
    }
}

}  // namespace

extern "C" ia_pixel *rgba_to_ia(const rgba_pixel *pixels, int32_t width, int32_t height) {
    // Limiting the 4-byte input to 32 bits also keeps the 2-byte output size below from
    // overflowing.
    const std::optional<uint32_t> count = checked_pixel_count(width, height, sizeof(rgba_pixel));
    if (!count)
        return nullptr;
    auto *out = static_cast<ia_pixel *>(allocate(*count * sizeof(ia_pixel)));
    if (!out)
        return nullptr;
    for (uint32_t k = 0; k < *count; ++k) {
        const rgba_pixel &p = pixels[k];
        const unsigned sum = unsigned{p.red} + p.green + p.blue;
        // Adding 1 rounds the mean to the nearest: a sum of 4 gives 1, 5 gives 2, and 765 gives
        // 255.
        out[k] = ia_pixel{static_cast<uint8_t>((sum + 1) / 3), p.alpha};
    }
    return out;
}

// Returns -1 after a message, and limits the result to INT32_MAX because it is signed. Only the
// packed size counts here: 65536 x 65536 at depth 1 gives 536870912, yet ia_to_texels refuses that
// image for its unpacked size.
extern "C" int32_t texel_buffer_size(int32_t width, int32_t height, int32_t depth) {
    if (!is_one_of(depth, {1, 4, 8, 16, 32})) {
        report_invalid_depth(depth);
        return -1;
    }
    if (width >= 0 && height >= 0) {
        const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        const auto d = static_cast<uint64_t>(depth);
        // Whole bytes of each 8 texels first: count x depth could pass 2^64.
        const uint64_t bytes = count / 8 * d + (count % 8 * d + 7) / 8;
        if (bytes <= INT32_MAX)
            return static_cast<int32_t>(bytes);
    }
    report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                 static_cast<int>(height));
    return -1;
}

extern "C" int32_t rgba_to_texels(const rgba_pixel *pixels, int32_t width, int32_t height,
                                  int32_t depth, uint8_t *texels, size_t texels_size) {
    const std::optional<uint32_t> count =
        encodable(width, height, depth, {16, 32}, sizeof(rgba_pixel), texels_size);
    if (!count)
        return -1;
    for (uint32_t k = 0; k < *count; ++k) {
        const rgba_pixel &p = pixels[k];
        if (depth == 16) {
            encode_rgba16(p.red, p.green, p.blue, p.alpha, texels + 2 * k);
        } else {
            // A plain copy works because the pixel's four bytes lie in texel order: red, green,
            // blue, alpha.
            std::memcpy(texels + 4 * k, &p, 4);
        }
    }
    return 0;
}

extern "C" int32_t ia_to_texels(const ia_pixel *pixels, int32_t width, int32_t height,
                                int32_t depth, uint8_t *texels, size_t texels_size) {
    const std::optional<uint32_t> count =
        encodable(width, height, depth, {1, 4, 8, 16}, sizeof(ia_pixel), texels_size);
    if (!count)
        return -1;
    switch (depth) {
        case 16:
            for (uint32_t k = 0; k < *count; ++k) {
                texels[2 * k] = pixels[k].intensity;
                texels[2 * k + 1] = pixels[k].alpha;
            }
            break;
        case 8:
            pack(*count, 8, texels, [pixels](uint32_t k) {
                // Intensity 85 and alpha 170 round to 5 and 10, giving 0x5A.
                return nearest_4_bit(pixels[k].intensity) << 4 | nearest_4_bit(pixels[k].alpha);
            });
            break;
        case 4:
            pack(*count, 4, texels, [pixels](uint32_t k) {
                // Any alpha above 0 sets the bit. Intensity 72 with alpha 255 gives 2 << 1 | 1 =
                // 5.
                return nearest_ia4_intensity(pixels[k].intensity) << 1 |
                       (pixels[k].alpha ? 1u : 0u);
            });
            break;
        default:  // 1
            // Any intensity above 0 becomes 1, and alpha is ignored.
            pack(*count, 1, texels, [pixels](uint32_t k) { return pixels[k].intensity ? 1u : 0u; });
            break;
    }
    return 0;
}

// Alpha is dropped, since these texels have no room for it.
extern "C" int32_t i_to_texels(const ia_pixel *pixels, int32_t width, int32_t height, int32_t depth,
                               uint8_t *texels, size_t texels_size) {
    const std::optional<uint32_t> count =
        encodable(width, height, depth, {4, 8}, sizeof(ia_pixel), texels_size);
    if (!count)
        return -1;
    if (depth == 8) {
        for (uint32_t k = 0; k < *count; ++k)
            texels[k] = pixels[k].intensity;
    } else {
        pack(*count, 4, texels,
             [pixels](uint32_t k) { return nearest_4_bit(pixels[k].intensity); });
    }
    return 0;
}

extern "C" int32_t ci_to_texels(const uint8_t *indices, int32_t width, int32_t height,
                                int32_t depth, uint8_t *texels, size_t texels_size) {
    const std::optional<uint32_t> count = encodable(width, height, depth, {4, 8}, 1, texels_size);
    if (!count)
        return -1;
    if (depth == 8) {
        // An empty image may have null pointers, which memcpy does not allow even for 0 bytes.
        if (*count)
            std::memcpy(texels, indices, *count);
        return 0;
    }
    // An index names a palette entry, so one above 15 is refused, not rounded: a near number may
    // be an unrelated colour. The scan comes before packing so that nothing is half written.
    if (!indices_fit_4_bits(indices, *count, width))
        return -1;
    pack_4_bit(indices, *count, texels);
    return 0;
}
