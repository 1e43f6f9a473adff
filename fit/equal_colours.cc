// Exchanges of entries that hold the same colour. A copy is possible where
// the colours agree, whichever of the equal entries the earlier pixels
// hold, so the smallest block over all such images is the smallest block of
// the image that gives every pixel one chosen entry of its colour.
#include <cstring>
#include <new>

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

}  // namespace rivtex::fit_detail

extern "C" int32_t fit_equal_colours(const fit_input *input, uint8_t *indices, uint8_t *block) {
    using namespace rivtex::fit_detail;
    try {
        Problem problem;
        if (!load(input, problem))
            return -2;
        uint8_t first[256];
        first_of_colour(input->entries, first);
        for (int32_t i = 0; i < problem.n; ++i)
            indices[i] = first[problem.matched[i]];
        const int32_t length = smallest_block(indices, problem.n, block);
        if (length < 0)
            return -2;
        return length <= problem.budget ? length : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}
