// The threshold-greedy parse: at each position the longest copy from the
// window whose every pixel lies within the threshold of its own colour,
// else a literal of the matched index; the threshold bisected to the budget.
#include <cstring>
#include <utility>

#include "fit/fit_internal.h"

namespace rivtex::fit_detail {
namespace {

constexpr int64_t kLeastThreshold = -1;
constexpr int64_t kMostThreshold = 3 * 255 * 255;

// Per pixel, the entries a copy may give it: 256 bits.
struct Allowed {
    std::vector<uint64_t> bits;

    bool has(int32_t i, uint8_t entry) const {
        return (bits[static_cast<size_t>(i) * 4 + (entry >> 6)] >> (entry & 63)) & 1;
    }
};

void allow_within(const Problem &problem, int64_t threshold, Allowed &allowed) {
    allowed.bits.assign(static_cast<size_t>(problem.n) * 4, 0);
    for (int32_t i = 0; i < problem.n; ++i) {
        uint64_t *bits = &allowed.bits[static_cast<size_t>(i) * 4];
        for (int e = 0; e < 256; ++e) {
            const auto entry = static_cast<uint8_t>(e);
            if (problem.allowed(i, entry) && problem.error(i, entry) <= threshold)
                bits[e >> 6] |= uint64_t{1} << (e & 63);
        }
    }
}

struct Greedy {
    std::vector<Token> parse;
    std::vector<uint8_t> indices;
    uint64_t length = 0;
};

// The greedy parse under one threshold.
void parse_within(const Problem &problem, const Allowed &allowed, Greedy &greedy) {
    const int32_t n = problem.n;
    greedy.parse.clear();
    greedy.indices.assign(static_cast<size_t>(n), 0);
    uint8_t *const out = greedy.indices.data();
    uint64_t pairs = 0, literals = 0;
    int32_t p = 0;
    while (p < n) {
        const int32_t cap = n - p < kMaxRun ? n - p : kMaxRun;
        int32_t best_length = 0, best_distance = 0;
        uint64_t best_error = 0;
        const int32_t farthest = p < kWindow ? p : kWindow;
        // Past an exact copy of the longest length nothing nearer can win.
        for (int32_t d = farthest; d >= 1 && cap >= kMinRun; --d) {
            if (best_length == cap && best_error == 0)
                break;
            const uint8_t *from = out + p - d;
            if (!allowed.has(p, from[0]))
                continue;
            int32_t length = 0;
            uint64_t error = 0;
            // A copy shorter than its length repeats its last d pixels.
            for (int32_t k = 0; k < cap; ++k) {
                const uint8_t entry = from[k < d ? k : k % d];
                if (!allowed.has(p + k, entry))
                    break;
                error += problem.error(p + k, entry);
                length = k + 1;
                if (length == cap && best_length == cap && error >= best_error)
                    break;
            }
            if (length > best_length || (length == best_length && error < best_error)) {
                best_length = length;
                best_error = error;
                best_distance = d;
            }
        }
        if (best_length >= kMinRun) {
            for (int32_t k = 0; k < best_length; ++k)
                out[p + k] = out[p - best_distance + k];
            greedy.parse.push_back(
                {static_cast<uint16_t>(best_length), static_cast<uint16_t>(best_distance)});
            ++pairs;
            p += best_length;
        } else {
            out[p] = problem.matched[p];
            greedy.parse.push_back({1, 0});
            ++literals;
            ++p;
        }
    }
    greedy.length = block_length(pairs + literals, pairs, literals);
}

}  // namespace

int32_t baseline(const Problem &problem, uint8_t *indices, uint8_t *block) {
    Allowed allowed;
    Greedy greedy, fitted;
    bool found = false;
    const auto fits = [&](int64_t threshold) {
        allow_within(problem, threshold, allowed);
        parse_within(problem, allowed, greedy);
        if (greedy.length > static_cast<uint64_t>(problem.budget < 0 ? 0 : problem.budget))
            return false;
        std::swap(greedy, fitted);
        return found = true;
    };
    int64_t lo = kLeastThreshold, hi = kMostThreshold;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? hi : lo) = mid;
    }
    // hi was never tried only when every threshold tried failed.
    if (!found && !fits(hi))
        return -1;
    std::memcpy(indices, fitted.indices.data(), static_cast<size_t>(problem.n));
    return write_parse(fitted.parse, indices, problem.n, block);
}

}  // namespace rivtex::fit_detail

extern "C" int32_t fit_baseline(const fit_input *input, uint8_t *indices, uint8_t *block) {
    using namespace rivtex::fit_detail;
    return checked(input,
                   [&](const Problem &problem) { return baseline(problem, indices, block); });
}
