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
#include <cstdio>
#include <cstdlib>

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
constexpr int kExact = 2;   // each position's longest exact repeats
constexpr int kNear = 3;    // and its longest near ones
constexpr int kCandidates = kGlobal + kExact + kNear;
constexpr int kChainSteps = 32;
constexpr int kRounds = 2;
constexpr int kSteps = 5;
// How far from its nearest entry a pixel of a near repeat may be.
constexpr uint32_t kNearExcess = 3 * 24 * 24;

// Chains of the earlier positions whose three keys hash alike.
class Chains {
  public:
    explicit Chains(int32_t n) : head_(1 << 14, -1), previous_(static_cast<size_t>(n), -1) {}

    template <typename Key>
    static uint32_t hash(const Key *k) {
        return (static_cast<uint32_t>(k[0]) * 0x9E3779B1u ^ static_cast<uint32_t>(k[1]) * 0x85EBCA77u ^
                static_cast<uint32_t>(k[2]) * 0xC2B2AE3Du) >>
               18;
    }
    int32_t first(uint32_t h) const { return head_[h]; }
    int32_t next(int32_t at) const { return previous_[static_cast<size_t>(at)]; }
    void add(uint32_t h, int32_t q) {
        previous_[static_cast<size_t>(q)] = head_[h];
        head_[h] = q;
    }

  private:
    std::vector<int32_t> head_, previous_;
};

// Keeps the best `count` distances by score, the earlier found first among
// equals.
template <int count>
struct Best {
    uint64_t score[count] = {};
    uint16_t distance[count] = {};

    void offer(uint64_t s, int32_t d) {
        for (int k = 0; k < count; ++k) {
            if (s > score[k]) {
                for (int j = count - 1; j > k; --j) {
                    score[j] = score[j - 1];
                    distance[j] = distance[j - 1];
                }
                score[k] = s;
                distance[k] = static_cast<uint16_t>(d);
                return;
            }
        }
    }
};

// How many pixels from q on a copy from d gives with every pixel within
// kNearExcess of its nearest entry, as a score: longer first, then less
// excess.
uint64_t near_score(const Search &s, int32_t q, int32_t d, int32_t cap) {
    const Problem &problem = *s.problem;
    const uint8_t *source = s.nearest.data() + q - d;
    uint32_t excess = 0;
    int32_t length = 0;
    for (; length < cap; ++length) {
        const uint8_t entry = source[length < d ? length : length % d];
        const int32_t i = q + length;
        if (!problem.allowed(i, entry))
            break;
        const uint32_t e = problem.error(i, entry) - s.floor[static_cast<size_t>(i)];
        if (e > kNearExcess)
            break;
        excess += e;
    }
    return length < kMinRun ? 0 : static_cast<uint64_t>(length) << 32 | (UINT32_MAX - excess);
}

// The distances worth trying: at every position the most frequent
// distances of repeats, and its own longest exact and near repeats.
void find_candidates(Search &s) {
    const Problem &problem = *s.problem;
    const int32_t n = s.n;
    const uint8_t *near = s.nearest.data();
    std::vector<uint16_t> coarse(static_cast<size_t>(n));
    for (size_t i = 0; i < coarse.size(); ++i) {
        const Rgb c = problem.entry_rgb[near[i]];
        coarse[i] = problem.opaque[i]
                        ? static_cast<uint16_t>(512 | (c.r >> 5) << 6 | (c.g >> 5) << 3 | c.b >> 5)
                        : 0;
    }
    s.candidates.assign(static_cast<size_t>(n) * kCandidates, 0);
    Chains exact_chains(n), near_chains(n);
    std::vector<uint32_t> counts(kWindow + 1, 0);
    for (int32_t q = 0; q + kMinRun <= n; ++q) {
        const int32_t cap = std::min(kMaxRun, n - q);
        uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
        Best<kExact> exact;
        const uint32_t h = Chains::hash(near + q);
        int steps = 0;
        for (int32_t at = exact_chains.first(h); at >= 0 && q - at <= kWindow && steps < kChainSteps;
             at = exact_chains.next(at), ++steps) {
            int32_t length = 0;
            while (length < cap && near[at + length] == near[q + length])
                ++length;
            if (length < kMinRun)
                continue;
            ++counts[static_cast<size_t>(q - at)];
            exact.offer(static_cast<uint64_t>(length), q - at);
        }
        exact_chains.add(h, q);
        Best<kNear> close;
        const uint32_t hn = Chains::hash(coarse.data() + q);
        steps = 0;
        for (int32_t at = near_chains.first(hn); at >= 0 && q - at <= kWindow && steps < kChainSteps;
             at = near_chains.next(at), ++steps) {
            const uint64_t score = near_score(s, q, q - at, cap);
            if (score == 0)
                continue;
            ++counts[static_cast<size_t>(q - at)];
            close.offer(score, q - at);
        }
        near_chains.add(hn, q);
        std::copy(exact.distance, exact.distance + kExact, c + kGlobal);
        std::copy(close.distance, close.distance + kNear, c + kGlobal + kExact);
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
        std::copy(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), c);
        for (int l = kGlobal; l < kCandidates; ++l) {
            if (std::find(c, c + l, c[l]) != c + l)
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

void costs_to_go(Search &s, const uint8_t *reference, double lambda) {
    s.to_go.assign(static_cast<size_t>(s.n) + 1, 0);
    const auto after = [&](int32_t p) { return s.to_go[static_cast<size_t>(p)]; };
    for (int32_t q = s.n - 1; q >= 0; --q) {
        int32_t length, distance;
        s.to_go[static_cast<size_t>(q)] =
            cheapest_token(s, reference, q, lambda, after, length, distance);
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
    double found_lambda = 0;
    std::vector<uint8_t> reference = s.nearest;
    const auto fits = [&](double lambda) {
        costs_to_go(s, reference.data(), lambda);
        const uint64_t got = make_image(s, lambda, made);
        if (getenv("FIT_DEBUG")) fprintf(stderr, "lambda %g length %llu error %llu\n", lambda, (unsigned long long)got, (unsigned long long)made.error);
        if (got > budget)
            return false;
        if (!found || made.error < fitted.error) {
            std::swap(made, fitted);
            found_lambda = lambda;
        }
        return found = true;
    };
    const auto bisect = [&](double lo, double hi) {
        for (int step = 0; step < kSteps && (lo == 0 || hi / lo > 1.05); ++step) {
            const double mid = lo == 0 ? hi / 8 : std::sqrt(lo * hi);
            (fits(mid) ? hi : lo) = mid;
        }
    };
    constexpr double kMostLambda = 1 << 20;
    double lo = 0, hi = 1;
    while (!fits(hi)) {
        lo = hi;
        hi *= 4;
        if (hi > kMostLambda)
            return false;
    }
    bisect(lo, hi);
    // Again with the costs to go estimated over the image found.
    for (int round = 0; round < kRounds; ++round) {
        reference = fitted.indices;
        const double around = found_lambda;
        if (fits(around / 2))
            bisect(around / 8, around / 2);
        else
            bisect(around / 2, around * 2);
    }
    return true;
}

}  // namespace rivtex::fit_detail
