// The fit: the nearest image when its block fits, else the rate-distortion
// search's image with the room it leaves spent, else the baseline's; an
// exchange of equal colours wins when it fits with less error.
#include <cstring>
#include <vector>

#include "fit/fit_internal.h"
#include "fit/search.h"
#include "mio0/mio0.h"

namespace rivtex::fit_detail {
namespace {

struct Candidate {
    std::vector<uint8_t> indices, block;
    int32_t length = -1;
    uint64_t error = 0;
};

// The searches' image with its smallest block, which is no longer than the
// parse that made it.
int32_t searched(const Problem &problem, std::vector<uint8_t> &indices, uint8_t *block) {
    Search search;
    search.problem = &problem;
    find_nearest(search);
    indices = search.nearest;
    const int32_t nearest = smallest_block(indices.data(), problem.n, block);
    if (nearest < 0 || nearest <= problem.budget)
        return nearest;
    Made made;
    if (!rate_distortion(search, made))
        return baseline(problem, indices.data(), block);
    indices = made.indices;
    const int32_t length = smallest_block(indices.data(), problem.n, block);
    if (length < 0)
        return length;
    return restore_worst(search, indices, block, length);
}

int32_t fit(const Problem &problem, uint8_t *indices, uint8_t *block) {
    const auto n = static_cast<size_t>(problem.n);
    // Room for the second image only once the first fits.
    Candidate best, next;
    const auto make_room = [&] {
        next.indices.resize(n);
        next.block.resize(MIO0_MAX_BLOCK_SIZE(n));
    };
    make_room();
    const auto consider = [&](int32_t length) {
        if (length < 0 || length > problem.budget)
            return;
        next.length = length;
        next.error = total_error(problem, next.indices.data());
        if (best.length < 0 || next.error < best.error)
            std::swap(best, next);
    };
    consider(equal_colours(problem, next.indices.data(), next.block.data()));
    if (best.length < 0 || best.error > 0) {
        make_room();
        consider(searched(problem, next.indices, next.block.data()));
    }
    if (best.length < 0)
        return -1;
    std::memcpy(indices, best.indices.data(), n);
    std::memcpy(block, best.block.data(), static_cast<size_t>(best.length));
    return best.length;
}

}  // namespace
}  // namespace rivtex::fit_detail

extern "C" int32_t fit_indices(const fit_input *input, uint8_t *indices, uint8_t *block) {
    using namespace rivtex::fit_detail;
    return checked(input, [&](const Problem &problem) { return fit(problem, indices, block); });
}
