// Own colours (texture/palette_fit.h) for whole images, by a table of the
// 5-bit codes, and the own colours of palette entries.
#ifndef RIVTEX_IMPORT_OWN_COLOUR_H
#define RIVTEX_IMPORT_OWN_COLOUR_H

#include <array>
#include <cstdint>

#include "texture/palette_fit.h"
#include "texture/texture.h"

namespace rivtex::import {

inline const std::array<uint8_t, 256> kNearest5Bit = [] {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        table[v] = texture_detail::nearest_5_bit(static_cast<uint8_t>(v));
    return table;
}();

// texture_detail::own_colour, by table.
inline uint16_t own_colour_of(const rgba_pixel &p) {
    if (p.alpha < 128)
        return texture_detail::kTransparentOwnColour;
    return static_cast<uint16_t>(kNearest5Bit[p.red] << 11 | kNearest5Bit[p.green] << 6 |
                                 kNearest5Bit[p.blue] << 1 | 1u);
}

// The RGBA16 value of entry i, high byte first.
inline uint16_t entry_texel(const ci_palette &palette, unsigned i) {
    return static_cast<uint16_t>(palette.texels[2 * i] << 8 | palette.texels[2 * i + 1]);
}

// The own colour of what the dump gives for an entry.
inline uint16_t entry_own_colour(const ci_palette &palette, unsigned i) {
    const uint16_t texel = entry_texel(palette, i);
    return (texel & 1) ? texel : texture_detail::kTransparentOwnColour;
}

}  // namespace rivtex::import

#endif
