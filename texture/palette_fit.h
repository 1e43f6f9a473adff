// Colours for a palette's free entries, chosen for a group of images; used
// by the import's palette step. Not part of the public header.
#ifndef RIVTEX_PALETTE_FIT_H
#define RIVTEX_PALETTE_FIT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "texture/texture.h"

namespace rivtex::texture_detail {

// The 5-bit code whose 8-bit expansion (c * 255 / 31) is nearest v, the lower
// code on a tie.
uint8_t nearest_5_bit(uint8_t v);

// A pixel's own colour: the nearest RGBA16 texel value (high byte first as a
// 16-bit number), opaque when alpha >= 128. Every transparent pixel has the
// one value kTransparentOwnColour, whatever its RGB.
constexpr uint16_t kTransparentOwnColour = 0;
uint16_t own_colour(const rgba_pixel &pixel);

// A colour the group's pixels need, with how many pixels need it.
struct colour_count {
    uint16_t colour;  // an opaque RGBA16 value (bit 0 set)
    uint32_t count;   // at least 1
};

// At most free_slots opaque RGBA16 colours that, together with the fixed
// opaque RGBA16 colours, make the total over colours of count times the
// least squared RGB distance (of the 8-bit expansions) to any fixed or
// chosen colour as small as it can. The colours chosen are distinct and none
// is a fixed colour; there are fewer than free_slots only when every colour
// is then given exactly. When the colours that no fixed colour gives fit,
// they are the result, in ascending order. Colours and fixed colours without
// the opaque bit are ignored, as the matching rule never gives an opaque
// pixel a transparent entry. Deterministic: the same counts (in any order)
// give the same colours in the same order; single-threaded.
std::vector<uint16_t> fit_free_colours(std::span<const colour_count> colours,
                                       std::span<const uint16_t> fixed, size_t free_slots);

// The total error fit_free_colours minimises, for a given choice (opaque
// colours only, as there).
uint64_t fit_error(std::span<const colour_count> colours, std::span<const uint16_t> fixed,
                   std::span<const uint16_t> chosen);

}  // namespace rivtex::texture_detail

#endif
