// The matching rule of rgba_to_ci8 written out plainly, pixel by pixel and
// entry by entry, as the reference the tests and the fuzz target compare
// the library with.
#ifndef RIVTEX_CI_MATCH_REFERENCE_H
#define RIVTEX_CI_MATCH_REFERENCE_H

#include <cstdint>
#include <vector>

#include "texture/texture.h"

namespace rivtex::testing {

struct ci_match_result {
    std::vector<uint8_t> indices;
    ci_match match = {0, 0, 0, -1, -1};
};

// The colour of palette entry n: each 5-bit channel v as v * 255 / 31,
// alpha 255 when the alpha bit is set, else 0.
rgba_pixel reference_entry_colour(const ci_palette &palette, int n);

// width x height pixels; prefer may be null.
ci_match_result reference_rgba_to_ci8(const rgba_pixel *pixels, const ci_palette &palette,
                                      uint32_t width, uint32_t height, const uint8_t *prefer);

}  // namespace rivtex::testing

#endif
