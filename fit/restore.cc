// Spends the room the fitted image leaves: the pixels whose change costs
// most go back to their nearest entries, as many as still fit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fit/search.h"
#include "mio0/mio0.h"

namespace rivtex::fit_detail {

// A pixel put back costs about a byte or more: the count that fits lies
// below this many a byte of the room left.
constexpr size_t kRestorePerByte = 2;

int32_t restore_worst(const Search &s, std::vector<uint8_t> &indices, uint8_t *block,
                      int32_t length) {
    const Problem &problem = *s.problem;
    std::vector<int32_t> worst;
    std::vector<uint32_t> excess(static_cast<size_t>(s.n), 0);
    for (int32_t i = 0; i < s.n; ++i) {
        const auto at = static_cast<size_t>(i);
        excess[at] = problem.error(i, indices[at]) - s.floor[at];
        if (excess[at] > 0)
            worst.push_back(i);
    }
    std::stable_sort(worst.begin(), worst.end(), [&](int32_t a, int32_t b) {
        return excess[static_cast<size_t>(a)] > excess[static_cast<size_t>(b)];
    });
    std::vector<uint8_t> trial(indices.size()), trial_block(MIO0_MAX_BLOCK_SIZE(indices.size()));
    // The block length does not always grow with the pixels put back, so
    // the bisection finds a count that fits, not always the largest.
    const auto left = static_cast<size_t>(std::max(problem.budget - length, 0));
    size_t lo = 0, hi = std::min(worst.size(), kRestorePerByte * left + 1) + 1;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        trial = indices;
        for (size_t k = 0; k < mid; ++k)
            trial[static_cast<size_t>(worst[k])] = s.nearest[static_cast<size_t>(worst[k])];
        const int32_t trial_length = smallest_block(trial.data(), s.n, trial_block.data());
        if (trial_length >= 0 && trial_length <= problem.budget) {
            lo = mid;
            length = trial_length;
            std::memcpy(block, trial_block.data(), static_cast<size_t>(trial_length));
            std::swap(indices, trial);
        } else {
            hi = mid;
        }
    }
    return length;
}

}  // namespace rivtex::fit_detail
