#include "texture/palette_fit.h"

#include <algorithm>
#include <climits>

#include "texture/texture_internal.h"

namespace rivtex::texture_detail {

namespace {

rgba_pixel expand(uint16_t colour) {
    return decode_rgba16(static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour));
}

uint32_t squared_distance(const rgba_pixel &a, const rgba_pixel &b) {
    const int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace

uint8_t nearest_5_bit(uint8_t v) {
    uint8_t best = 0;
    int best_distance = INT_MAX;
    for (uint8_t c = 0; c < 32; ++c) {
        const int d = v - kScale5To8[c];
        if (d * d < best_distance) {
            best = c;
            best_distance = d * d;
        }
    }
    return best;
}

uint16_t own_colour(const rgba_pixel &pixel) {
    if (pixel.alpha < 128)
        return kTransparentOwnColour;
    return static_cast<uint16_t>(nearest_5_bit(pixel.red) << 11 | nearest_5_bit(pixel.green) << 6 |
                                 nearest_5_bit(pixel.blue) << 1 | 1u);
}

// Placeholder: the most frequent colours.
std::vector<uint16_t> fit_free_colours(std::span<const colour_count> colours,
                                       std::span<const uint16_t> /*fixed*/, size_t free_slots) {
    std::vector<colour_count> sorted(colours.begin(), colours.end());
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const colour_count &a, const colour_count &b) { return a.count > b.count; });
    std::vector<uint16_t> chosen;
    for (size_t i = 0; i < sorted.size() && chosen.size() < free_slots; ++i)
        chosen.push_back(sorted[i].colour);
    return chosen;
}

uint64_t fit_error(std::span<const colour_count> colours, std::span<const uint16_t> fixed,
                   std::span<const uint16_t> chosen) {
    uint64_t total = 0;
    for (const colour_count &c : colours) {
        const rgba_pixel p = expand(c.colour);
        uint32_t best = UINT32_MAX;
        for (const std::span<const uint16_t> set : {fixed, chosen}) {
            for (const uint16_t entry : set)
                best = std::min(best, squared_distance(p, expand(entry)));
        }
        if (best != UINT32_MAX)
            total += static_cast<uint64_t>(best) * c.count;
    }
    return total;
}

}  // namespace rivtex::texture_detail
