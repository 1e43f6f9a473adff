// Exchanges of entries that hold the same colour. A copy is possible where
// the colours agree, whichever of the equal entries the earlier pixels
// hold, so the smallest block over all such images is the smallest block of
// the image that gives every pixel one chosen entry of its colour.
#include <cstring>

#include "fit/fit_internal.h"

namespace rivtex::fit_detail {

void first_of_colour(const uint16_t *entries, uint8_t *first) {
    for (int e = 0; e < 256; ++e) {
        int f = 0;
        while (entries[f] != entries[e])
            ++f;
        first[e] = static_cast<uint8_t>(f);
    }
}

int32_t equal_colours(const Problem &problem, uint8_t *indices, uint8_t *block) {
    uint8_t first[256];
    first_of_colour(problem.entries, first);
    for (int32_t i = 0; i < problem.n; ++i)
        indices[i] = first[problem.matched[i]];
    const int32_t length = smallest_block(indices, problem.n, block);
    if (length < 0)
        return kRefused;
    return length <= problem.budget ? length : -1;
}

}  // namespace rivtex::fit_detail

extern "C" int32_t fit_equal_colours(const fit_input *input, uint8_t *indices, uint8_t *block) {
    using namespace rivtex::fit_detail;
    return checked(input,
                   [&](const Problem &problem) { return equal_colours(problem, indices, block); });
}
