// The fit: the least error among the searches' results whose blocks fit.
#include <cstring>
#include <new>
#include <vector>

#include "fit/fit_internal.h"
#include "mio0/mio0.h"

namespace rivtex::fit_detail {
namespace {

struct Candidate {
    std::vector<uint8_t> indices, block;
    int32_t length = -1;
    uint64_t error = 0;
};

}  // namespace

int32_t fit(const fit_input *input, const Problem &problem, uint8_t *indices, uint8_t *block) {
    const auto n = static_cast<size_t>(problem.n);
    Candidate best, next;
    const auto consider = [&](int32_t length) {
        if (length < 0)
            return;
        next.length = length;
        next.error = total_error(problem, next.indices.data());
        if (best.length < 0 || next.error < best.error)
            std::swap(best, next);
    };
    for (Candidate *c : {&best, &next}) {
        c->indices.resize(n);
        c->block.resize(MIO0_MAX_BLOCK_SIZE(n));
    }
    consider(fit_equal_colours(input, next.indices.data(), next.block.data()));
    consider(baseline(problem, next.indices.data(), next.block.data()));
    if (best.length < 0)
        return -1;
    std::memcpy(indices, best.indices.data(), n);
    std::memcpy(block, best.block.data(), static_cast<size_t>(best.length));
    return best.length;
}

}  // namespace rivtex::fit_detail

extern "C" int32_t fit_indices(const fit_input *input, uint8_t *indices, uint8_t *block) {
    using namespace rivtex::fit_detail;
    try {
        Problem problem;
        if (!load(input, problem))
            return -2;
        return fit(input, problem, indices, block);
    } catch (const std::bad_alloc &) {
        return -2;
    }
}
