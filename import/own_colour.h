// Own colours (texture/palette_fit.h) for whole images, by a table of the
// 5-bit codes, and the own colours of palette entries.
#ifndef RIVTEX_IMPORT_OWN_COLOUR_H
#define RIVTEX_IMPORT_OWN_COLOUR_H

#include <array>
#include <bitset>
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

// The lowest entry of each RGBA16 value a palette holds: open addressing
// over twice as many slots as entries, so lookups stay short.
class entry_lookup {
  public:
    static constexpr uint16_t kNone = UINT16_MAX;

    entry_lookup() { slots_.fill(kEmpty); }
    explicit entry_lookup(const ci_palette &palette) : entry_lookup() {
        for (unsigned i = 0; i < 256; ++i)
            insert(entry_texel(palette, i), static_cast<uint8_t>(i));
    }

    // The lowest entry of the value, or kNone.
    uint16_t find(uint16_t texel) const {
        if (!held_[texel])
            return kNone;
        for (uint32_t slot = slot_of(texel); slots_[slot] != kEmpty; slot = (slot + 1) % kSlots) {
            if (slots_[slot] >> 8 == texel)
                return static_cast<uint16_t>(slots_[slot] & 0xFF);
        }
        return kNone;
    }

  private:
    static constexpr uint32_t kSlots = 512;
    static constexpr uint32_t kEmpty = UINT32_MAX;

    static uint32_t slot_of(uint16_t texel) { return (texel * 0x9E3779B1u) >> 23; }

    void insert(uint16_t texel, uint8_t index) {
        uint32_t slot = slot_of(texel);
        while (slots_[slot] != kEmpty) {
            if (slots_[slot] >> 8 == texel)
                return;  // a lower entry holds it
            slot = (slot + 1) % kSlots;
        }
        slots_[slot] = uint32_t{texel} << 8 | index;
        held_.set(texel);
    }

    std::array<uint32_t, kSlots> slots_;
    // The values held, so that a value the palette lacks, the usual case
    // for a recoloured pixel, is told without a search.
    std::bitset<65536> held_;
};

}  // namespace rivtex::import

#endif
