// The rate-distortion search: the parse that minimises error + λ × bits,
// whose copies may approximate, with λ bisected to the budget.
//
// The cost still to pay from each position on comes from a backward pass
// over the nearest image (every pixel its nearest entry), as if the pixels
// before a copy held their nearest entries. The forward pass then makes the
// image for real: at each position it takes the token whose own cost, on
// the pixels actually written, plus the cost to go after it is least. So
// every copy is exact on the image it makes, and the estimate only steers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fit/fit_internal.h"
#include "fit/search.h"

namespace rivtex::fit_detail {
namespace {

constexpr double kLiteralBits = 9;  // a byte and a flag bit
constexpr double kPairBits = 17;
// A copy through a pixel this much worse than its nearest entry (per unit
// of λ) loses to ending the copy there, a literal and a new copy.
constexpr double kBreakBits = kLiteralBits + kPairBits;
constexpr int kGlobal = 8;  // distances tried at every position
constexpr int kLocal = 2;   // exact repeats of each position's own pixels
constexpr int kCandidates = kGlobal + kLocal;
constexpr int kChainSteps = 16;

uint32_t hash3(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]) *
               2654435761u >>
           18;
}

// The distances worth trying: the most frequent distances of exact
// repeats of three pixels, and per position its two nearest.
void find_candidates(Search &s) {
    const int32_t n = s.n;
    const uint8_t *near = s.nearest.data();
    s.candidates.assign(static_cast<size_t>(n) * kCandidates, 0);
    std::vector<int32_t> head(1 << 14, -1), previous(static_cast<size_t>(n), -1);
    std::vector<uint32_t> counts(kWindow + 1, 0);
    for (int32_t q = 0; q + kMinRun <= n; ++q) {
        const uint32_t h = hash3(near + q);
        int found = 0;
        int steps = 0;
        for (int32_t at = head[h]; at >= 0 && q - at <= kWindow && steps < kChainSteps;
             at = previous[static_cast<size_t>(at)], ++steps) {
            if (std::memcmp(near + at, near + q, kMinRun) != 0)
                continue;
            const int32_t d = q - at;
            ++counts[static_cast<size_t>(d)];
            if (found < kLocal)
                s.candidates[static_cast<size_t>(q) * kCandidates + kGlobal + found++] =
                    static_cast<uint16_t>(d);
        }
        previous[static_cast<size_t>(q)] = head[h];
        head[h] = q;
    }
    // Distance 1 always: flat stretches that a change would make runs.
    counts[1] = UINT32_MAX;
    std::vector<uint16_t> order;
    for (int32_t d = 1; d <= kWindow; ++d) {
        if (counts[static_cast<size_t>(d)] > 0)
            order.push_back(static_cast<uint16_t>(d));
    }
    const size_t kept = std::min<size_t>(order.size(), kGlobal);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](uint16_t a, uint16_t b) {
                          return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
                      });
    for (int32_t q = 0; q < n; ++q) {
        uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
        for (size_t g = 0; g < kept; ++g)
            c[g] = order[g];
        for (int l = kGlobal; l < kCandidates; ++l) {
            if (std::find(c, c + kGlobal, c[l]) != c + kGlobal)
                c[l] = 0;
        }
    }
}

// The least cost of the token at q over `from` (the pixels a copy reads),
// with `after` the cost to go of each later position. The token is written
// to length and distance (length 1 for the literal).
template <typename CostAfter>
double cheapest_token(const Search &s, const uint8_t *from, int32_t q, double lambda,
                      CostAfter after, int32_t &length, int32_t &distance) {
    const Problem &problem = *s.problem;
    double best = s.floor[static_cast<size_t>(q)] + lambda * kLiteralBits + after(q + 1);
    length = 1;
    distance = 0;
    const int32_t cap = std::min(kMaxRun, s.n - q);
    if (cap < kMinRun)
        return best;
    const double pair = lambda * kPairBits, breaks = lambda * kBreakBits;
    const uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
    for (int k = 0; k < kCandidates; ++k) {
        const int32_t d = c[k];
        if (d == 0 || d > q)
            continue;
        const uint8_t *source = from + q - d;
        double error = 0;
        for (int32_t l = 0; l < cap; ++l) {
            const uint8_t entry = source[l < d ? l : l % d];
            const int32_t i = q + l;
            if (!problem.allowed(i, entry))
                break;
            const uint32_t e = problem.error(i, entry);
            if (e - s.floor[static_cast<size_t>(i)] > breaks)
                break;
            error += e;
            if (l + 1 >= kMinRun) {
                const double cost = error + pair + after(i + 1);
                if (cost < best) {
                    best = cost;
                    length = l + 1;
                    distance = d;
                }
            }
        }
    }
    return best;
}

void costs_to_go(Search &s, double lambda) {
    s.to_go.assign(static_cast<size_t>(s.n) + 1, 0);
    const auto after = [&](int32_t p) { return s.to_go[static_cast<size_t>(p)]; };
    for (int32_t q = s.n - 1; q >= 0; --q) {
        int32_t length, distance;
        s.to_go[static_cast<size_t>(q)] =
            cheapest_token(s, s.nearest.data(), q, lambda, after, length, distance);
    }
}

// Makes the image and its parse; the block length of the parse.
uint64_t make_image(Search &s, double lambda, Made &made) {
    made.indices.resize(static_cast<size_t>(s.n));
    made.parse.clear();
    uint8_t *const out = made.indices.data();
    const auto after = [&](int32_t p) { return s.to_go[static_cast<size_t>(p)]; };
    uint64_t pairs = 0;
    for (int32_t p = 0; p < s.n;) {
        int32_t length, distance;
        cheapest_token(s, out, p, lambda, after, length, distance);
        if (length == 1) {
            out[p] = s.nearest[static_cast<size_t>(p)];
        } else {
            for (int32_t l = 0; l < length; ++l)
                out[p + l] = out[p + l - distance];
            ++pairs;
        }
        made.parse.push_back({static_cast<uint16_t>(length), static_cast<uint16_t>(distance)});
        p += length;
    }
    made.length = block_length(made.parse.size(), pairs, made.parse.size() - pairs);
    made.error = total_error(*s.problem, out);
    return made.length;
}

}  // namespace

bool rate_distortion(Search &s, Made &fitted) {
    find_candidates(s);
    const auto budget = static_cast<uint64_t>(s.problem->budget);
    Made made;
    bool found = false;
    const auto fits = [&](double lambda) {
        costs_to_go(s, lambda);
        if (make_image(s, lambda, made) > budget)
            return false;
        if (!found || made.error < fitted.error)
            std::swap(made, fitted);
        return found = true;
    };
    constexpr double kMostLambda = 1 << 20;
    double lo = 0, hi = 1;
    while (!fits(hi)) {
        lo = hi;
        hi *= 4;
        if (hi > kMostLambda)
            return false;
    }
    for (int step = 0; step < 10 && (lo == 0 || hi / lo > 1.02); ++step) {
        const double mid = lo == 0 ? hi / 8 : std::sqrt(lo * hi);
        (fits(mid) ? hi : lo) = mid;
    }
    return true;
}

}  // namespace rivtex::fit_detail
