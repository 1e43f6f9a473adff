/*
 * Unpacks texels of 1 to 32 bits into RGBA pixels, intensity and alpha pairs, or one-byte palette
 * indices. A decoder first refuses depths it can't handle, then sizes and allocates its output,
 * then fills it. The texels are taken as one unbroken run of width times height, so with 4-bit
 * texels and an odd width a row can begin in the middle of a byte. The loaders read that run from
 * a file into a temporary buffer and hand it to the same decoders. A failure gives null, and a
 * result belongs to the caller.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace rivtex::texture_detail {

void *allocate(uint32_t size) {
    // malloc(0) may return null, which would look like a failure, so an empty image gets one byte
    // and a non-null pointer.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        report_error("Error allocating %u bytes\n", static_cast<unsigned>(size));
    return p;
}

std::optional<uint32_t> checked_pixel_count(int32_t width, int32_t height,
                                            uint32_t bytes_per_pixel) {
    // Negative sizes must go before the casts below, where -1 would become 2^64 - 1. Zero is
    // allowed and gives a count of 0.
    if (width >= 0 && height >= 0) {
        // Two non-negative 32-bit sizes multiply to less than 2^62, so up to 4 bytes a pixel the
        // check below can't wrap. At 4 bytes, 32768 x 32768 needs 2^32 bytes and is refused, while
        // 32768 x 32767 passes.
        const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (count * bytes_per_pixel <= UINT32_MAX)
            return static_cast<uint32_t>(count);
    }
    report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                 static_cast<int>(height));
    return std::nullopt;
}

std::optional<uint32_t> texel_bytes(uint32_t count, uint32_t depth) {
    // Rounds up to whole bytes: 3 texels of 4 bits are 12 bits, and (12 + 7) / 8 gives 2 bytes.
    const uint64_t bytes = (static_cast<uint64_t>(count) * depth + 7) / 8;
    // A count that fits 32 bits may still need too many bytes: 2^31 texels of 32 bits take 2^33.
    if (bytes > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

void report_invalid_depth(int32_t depth) {
    report_error("Error invalid depth %d\n", static_cast<int>(depth));
}

}  // namespace rivtex::texture_detail

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

// IA4 intensity: the 3-bit value times 36, so the brightest is 252.
constexpr uint8_t kIa4IntensityStep = 36;
// IA8 and I4: each 4-bit value times 17 spans 0 to 255.
constexpr uint8_t kIa8Step = 17;

// Texel k of 4-bit data: the upper half of a byte holds the even texel.
uint8_t nibble_at(const uint8_t *texels, uint32_t k) {
    const uint8_t byte = texels[k / 2];
    return (k % 2 == 0) ? byte >> 4 : byte & 0xF;
}

void decode_rgba16_texels(const uint8_t *texels, uint32_t count, rgba_pixel *out) {
    for (uint32_t k = 0; k < count; ++k)
        out[k] = decode_rgba16(texels[2 * k], texels[2 * k + 1]);
}

void decode_rgba32(const uint8_t *texels, uint32_t count, rgba_pixel *out) {
    for (uint32_t k = 0; k < count; ++k) {
        out[k].red = texels[4 * k];
        out[k].green = texels[4 * k + 1];
        out[k].blue = texels[4 * k + 2];
        out[k].alpha = texels[4 * k + 3];
    }
}

// The top three bits are intensity and the lowest is alpha: 0xB gives 5 * 36 = 180 and alpha 255.
// The value must be below 16, or the intensity would wrap in its 8 bits.
ia_pixel ia4_pixel(uint8_t nibble) {
    return ia_pixel{static_cast<uint8_t>((nibble >> 1) * kIa4IntensityStep),
                    static_cast<uint8_t>((nibble & 1) ? 255 : 0)};
}

// The depth must already be checked, as texels_to_ia does: a value other than 16, 8 or 4 is
// decoded as 1 bit.
void decode_ia(const uint8_t *texels, uint32_t count, int32_t depth, ia_pixel *out) {
    for (uint32_t k = 0; k < count; ++k) {
        switch (depth) {
            case 16:
                out[k] = ia_pixel{texels[2 * k], texels[2 * k + 1]};
                break;
            case 8:
                // 0xC3 gives intensity 12 * 17 = 204 and alpha 3 * 17 = 51.
                out[k] = ia_pixel{static_cast<uint8_t>((texels[k] >> 4) * kIa8Step),
                                  static_cast<uint8_t>((texels[k] & 0xF) * kIa8Step)};
                break;
            case 4:
                out[k] = ia4_pixel(nibble_at(texels, k));
                break;
            default: {  // 1
                // The highest bit comes first: texel 10 is in byte 1, shifted down by 7 - 2 = 5.
                // The one bit sets both channels, so a pixel is either opaque white or transparent
                // black.
                const uint8_t value = ((texels[k / 8] >> (7 - k % 8)) & 1) ? 255 : 0;
                out[k] = ia_pixel{value, value};
                break;
            }
        }
    }
}

}  // namespace

extern "C" rgba_pixel *texels_to_rgba(const uint8_t *texels, int32_t width, int32_t height,
                                      int32_t depth) {
    // Refused before anything is allocated, so this return has nothing to release.
    if (depth != 16 && depth != 32) {
        report_invalid_depth(depth);
        return nullptr;
    }
    uint32_t count = 0;
    auto *pixels = new_pixels<rgba_pixel>(width, height, &count);
    if (!pixels)
        return nullptr;
    if (depth == 16) {
        decode_rgba16_texels(texels, count, pixels);
    } else {
        decode_rgba32(texels, count, pixels);
    }
    return pixels;
}

extern "C" ia_pixel *texels_to_ia(const uint8_t *texels, int32_t width, int32_t height,
                                  int32_t depth) {
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16) {
        report_invalid_depth(depth);
        return nullptr;
    }
    uint32_t count = 0;
    auto *pixels = new_pixels<ia_pixel>(width, height, &count);
    if (!pixels)
        return nullptr;
    decode_ia(texels, count, depth, pixels);
    return pixels;
}

extern "C" rgba_pixel *ci8_to_rgba(const uint8_t *indices, const ci_palette *palette, int32_t width,
                                   int32_t height, int32_t depth) {
    // Palette entries are gathered as 2-byte texels: only RGBA16 fits them.
    if (depth != 16) {
        report_invalid_depth(depth);
        return nullptr;
    }
    // Each entry decoded once, then looked up: the same pixels as decoding
    // every gathered texel.
    std::array<rgba_pixel, 256> colours;
    // Decodes all 256 entries, 512 palette bytes, whichever indices occur. An index byte can
    // therefore never fall outside the table.
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = decode_rgba16(palette->texels[2 * i], palette->texels[2 * i + 1]);
    uint32_t count = 0;
    auto *pixels = new_pixels<rgba_pixel>(width, height, &count);
    if (!pixels)
        return nullptr;
    for (uint32_t k = 0; k < count; ++k)
        pixels[k] = colours[indices[k]];
    return pixels;
}

extern "C" ia_pixel *texels_to_i(const uint8_t *texels, int32_t width, int32_t height,
                                 int32_t depth) {
    if (depth != 4 && depth != 8) {
        report_invalid_depth(depth);
        return nullptr;
    }
    uint32_t count = 0;
    auto *pixels = new_pixels<ia_pixel>(width, height, &count);
    if (!pixels)
        return nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t intensity =
            depth == 8 ? texels[k] : static_cast<uint8_t>(nibble_at(texels, k) * kIa8Step);
        // The format has no alpha bits, so each pixel is opaque.
        pixels[k] = ia_pixel{intensity, 255};
    }
    return pixels;
}

extern "C" rgba_pixel *ci4_to_rgba(const uint8_t *texels, const ci_palette *palette, int32_t width,
                                   int32_t height, int32_t depth) {
    // The depth is that of a palette entry; the indices are always read as 4 bits.
    if (depth != 16) {
        report_invalid_depth(depth);
        return nullptr;
    }
    uint32_t count = 0;
    auto *pixels = new_pixels<rgba_pixel>(width, height, &count);
    if (!pixels)
        return nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        // A 4-bit index reaches only the first 16 entries: index 9 takes palette bytes 18 and 19.
        const uint8_t *entry = &palette->texels[2 * nibble_at(texels, k)];
        pixels[k] = decode_rgba16(entry[0], entry[1]);
    }
    return pixels;
}

extern "C" uint8_t *texels_to_ci(const uint8_t *texels, int32_t width, int32_t height,
                                 int32_t depth) {
    if (depth != 4 && depth != 8) {
        report_invalid_depth(depth);
        return nullptr;
    }
    // An output index takes one byte at either depth, hence 1 byte a pixel.
    const std::optional<uint32_t> count = checked_pixel_count(width, height, 1);
    if (!count)
        return nullptr;
    auto *indices = static_cast<uint8_t *>(allocate(*count));
    if (!indices)
        return nullptr;
    if (depth == 8) {
        // memcpy needs valid pointers even for zero bytes, and an empty image may come with null
        // texels.
        if (*count)
            std::memcpy(indices, texels, *count);
    } else {
        // Indices are widened but not scaled, unlike intensities: byte 0xA7 becomes 10 and then 7.
        for (uint32_t k = 0; k < *count; ++k)
            indices[k] = nibble_at(texels, k);
    }
    return indices;
}

namespace {

// The deepest texel of any format; a deeper one could not be sized sensibly.
constexpr int32_t kMaxDepth = 32;

// The texels of the image at offset in path, or null after the message.
buffer_ptr read_texels(const char *path, int32_t offset, int32_t width, int32_t height,
                       int32_t depth, uint32_t bytes_per_pixel) {
    file_ptr file(rivtex::open_file(path, "rb"));
    if (!file)
        return nullptr;
    // Seeking past the end of a file usually succeeds, so an offset that is too large tends to
    // show up only as a short read below.
    if (std::fseek(file.get(), offset, SEEK_SET) != 0) {
        report_error("Error seeking to 0x%X in file '%s'\n", static_cast<unsigned>(offset), path);
        return nullptr;
    }
    // Must precede the cast to unsigned below, where -1 would become a huge depth. This is only a
    // range check: a depth such as 5 passes and is refused by the decoder after the read.
    if (depth < 0 || depth > kMaxDepth) {
        report_invalid_depth(depth);
        return nullptr;
    }
    // Counted with the size of a decoded pixel, so an image whose output would be too large is
    // refused before its texels are read.
    const std::optional<uint32_t> count = checked_pixel_count(width, height, bytes_per_pixel);
    if (!count)
        return nullptr;
    const std::optional<uint32_t> size = texel_bytes(*count, static_cast<uint32_t>(depth));
    if (!size) {
        report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                     static_cast<int>(height));
        return nullptr;
    }
    buffer_ptr texels = allocate_buffer(*size);
    if (!texels)
        return nullptr;
    // With items of one byte the result is a byte count, so a file that ends early is an error and
    // no partial image is decoded.
    if (std::fread(texels.get(), 1, *size, file.get()) != *size) {
        report_error("Error reading 0x%X bytes at 0x%X from '%s'\n", static_cast<unsigned>(*size),
                     static_cast<unsigned>(offset), path);
        return nullptr;
    }
    return texels;
}

}  // namespace

extern "C" rgba_pixel *load_rgba_texture(const char *path, int32_t offset, int32_t width,
                                         int32_t height, int32_t depth) {
    const buffer_ptr texels = read_texels(path, offset, width, height, depth, sizeof(rgba_pixel));
    // The decoder writes to memory of its own, so the file buffer can be released on return while
    // the pixels live on.
    return texels ? texels_to_rgba(texels.get(), width, height, depth) : nullptr;
}

extern "C" ia_pixel *load_ia_texture(const char *path, int32_t offset, int32_t width,
                                     int32_t height, int32_t depth) {
    // read_texels lets depth 32 through, but texels_to_ia then refuses it and the result is null.
    const buffer_ptr texels = read_texels(path, offset, width, height, depth, sizeof(ia_pixel));
    return texels ? texels_to_ia(texels.get(), width, height, depth) : nullptr;
}
