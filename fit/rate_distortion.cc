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
#include "fit/stretch_tree.h"
#include "mio0/mio0.h"

namespace rivtex::fit_detail {
namespace {

constexpr double kLiteralBits = 9;  // a byte and a flag bit
constexpr double kPairBits = 17;
// A copy through a pixel this much worse than its nearest entry (per unit
// of λ) loses to ending the copy there, a literal and a new copy.
constexpr double kBreakBits = kLiteralBits + kPairBits;
constexpr int kGlobal = 4;  // distances tried at every position
constexpr int kExact = 2;   // each position's longest exact repeats
constexpr int kNear = 5;    // and its longest near ones
constexpr int kCandidates = kGlobal + kExact + kNear;
constexpr int kMade = 4;  // and, as the image is made, its own longest repeats
constexpr int kHashBits = 12;
constexpr int kChainSteps = 16;
constexpr int kTreeFound = 8;
constexpr int kTreeLooks = 32;
constexpr int kRounds = 1;
constexpr int kPasses = 10;      // for the first λ that fits
constexpr int kRoundPasses = 6;  // for each round
// The λ search works on x = ln λ and v = ln(length / budget), the length
// the smallest block's when the parse is over the budget by at most
// 1/kNearlyFits. It aims v at kTarget, steps by at least kShortestStep and
// at most kLongestStep until it brackets it, and stops once a v that fits
// is above -kClose, or the bracket is narrower than kNarrow.
constexpr int64_t kNearlyFits = 16;
constexpr double kTarget = -0.002;
constexpr double kClose = 0.005;
constexpr double kNarrow = 0.05;
constexpr double kMargin = 0.15;  // of the bracket: the least a step moves in
constexpr double kFirstSlope = 0.15;
constexpr double kLeastSlope = 0.02, kMostSlope = 2;
constexpr double kOvershoot = 1.5;
constexpr double kShortestStep = 0.2, kLongestStep = 2.1;
constexpr double kMostX = 14;         // λ of about 2^20
constexpr double kRoundStart = 0.69;  // ln 2
// Below it the parse is as good as lossless on every case measured.
constexpr double kFirstLambda = 16;

// Chains of the earlier positions whose three keys hash alike.
class Chains {
  public:
    explicit Chains(int32_t n) : head_(1 << kHashBits, -1), previous_(static_cast<size_t>(n), -1) {}

    template <typename Key>
    static uint32_t hash(const Key *k) {
        return (static_cast<uint32_t>(k[0]) * 0x9E3779B1u ^
                static_cast<uint32_t>(k[1]) * 0x85EBCA77u ^
                static_cast<uint32_t>(k[2]) * 0xC2B2AE3Du) >>
               (32 - kHashBits);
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

// The near repeats from q worth trying: for each of a few lengths, the one
// whose first pixels of that length lie least far from their nearest
// entries, each pixel within kNearExcess. A long copy that starts well is
// not always the one that goes on well, so each length has its own.
struct Marks {
    static constexpr int32_t kLengths[5] = {3, 5, 8, 12, 18};
    const Search &s;
    int32_t q, cap;
    uint64_t excess[5];
    uint16_t distance[5] = {};

    Marks(const Search &search, int32_t at, int32_t most) : s(search), q(at), cap(most) {
        std::fill(excess, excess + 5, UINT64_MAX);
    }
    void offer(int32_t d) {
        const Problem &problem = *s.problem;
        const uint8_t *source = s.nearest.data() + q - d;
        uint64_t sum = 0;
        int m = 0;
        for (int32_t length = 0; length < cap && m < 5; ++length) {
            const uint8_t entry = source[length < d ? length : length % d];
            const int32_t i = q + length;
            if (!problem.allowed(i, entry))
                break;
            const uint32_t e = problem.error(i, entry) - s.floor[static_cast<size_t>(i)];
            if (e > kNearExcess)
                break;
            sum += e;
            for (; m < 5 && length + 1 == std::min(kLengths[m], cap); ++m) {
                if (sum < excess[m]) {
                    excess[m] = sum;
                    distance[m] = static_cast<uint16_t>(d);
                }
            }
        }
    }
};
static_assert(kNear == 5, "a near repeat for each length");

// The kGlobal distances of a short list at which most pixels find an
// entry close to them: near distances, and those of rows of the common
// widths.
std::vector<uint16_t> common_distances(const Search &s) {
    std::vector<std::pair<uint32_t, uint16_t>> scored;
    for (int32_t d = 1; d <= kWindow && d < s.n; d += d < 32 ? 1 : 16) {
        uint32_t agree = 0;
        for (int32_t q = d; q < s.n; ++q)
            agree += s.close[s.colour_of[static_cast<size_t>(q)]].has(
                s.nearest[static_cast<size_t>(q - d)]);
        scored.push_back({agree, static_cast<uint16_t>(d)});
    }
    const size_t kept = std::min<size_t>(scored.size(), kGlobal);
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                      scored.end(), [](const auto &a, const auto &b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    std::vector<uint16_t> order;
    for (size_t k = 0; k < kept; ++k)
        order.push_back(scored[k].second);
    return order;
}

// The distances worth trying: at every position the most frequent
// distances of repeats, and its own longest exact and near repeats.
void find_candidates(Search &s) {
    const Problem &problem = *s.problem;
    const int32_t n = s.n;
    const uint8_t *near = s.nearest.data();
    s.candidates.assign(static_cast<size_t>(n) * kCandidates, 0);
    // Near repeats: three pixels whose nearest colours fall in the same
    // cells of a coarse grid.
    std::vector<uint16_t> coarse(static_cast<size_t>(n));
    for (size_t i = 0; i < coarse.size(); ++i) {
        const Rgb c = problem.entry_rgb[near[i]];
        coarse[i] = problem.opaque[i]
                        ? static_cast<uint16_t>(512 | (c.r >> 5) << 6 | (c.g >> 5) << 3 | c.b >> 5)
                        : 0;
    }
    Chains exact_chains(n), near_chains(n);
    StretchTree trees[2];
    int32_t built[2] = {-1, -1};
    const auto tree_of = [&](int32_t chunk) -> const StretchTree & {
        if (built[chunk & 1] != chunk) {
            trees[chunk & 1].build(near, problem.entry_rgb, problem.opaque.data(), n,
                                   chunk * kWindow, (chunk + 1) * kWindow);
            built[chunk & 1] = chunk;
        }
        return trees[chunk & 1];
    };
    for (int32_t q = 0; q + kMinRun <= n; ++q) {
        const int32_t cap = std::min(kMaxRun, n - q);
        uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
        Best<kExact> exact;
        const uint32_t h = Chains::hash(near + q);
        int steps = 0;
        for (int32_t at = exact_chains.first(h);
             at >= 0 && q - at <= kWindow && steps < kChainSteps;
             at = exact_chains.next(at), ++steps) {
            int32_t length = 0;
            while (length < cap && near[at + length] == near[q + length])
                ++length;
            if (length < kMinRun)
                continue;
            exact.offer(static_cast<uint64_t>(length), q - at);
        }
        exact_chains.add(h, q);
        const uint32_t hn = Chains::hash(coarse.data() + q);
        steps = 0;
        Marks marks(s, q, cap);
        // No near repeat improves on an exact one as long as it can be.
        const bool whole = exact.score[0] == static_cast<uint64_t>(cap);
        for (int32_t at = whole ? -1 : near_chains.first(hn);
             at >= 0 && q - at <= kWindow && steps < kChainSteps;
             at = near_chains.next(at), ++steps)
            marks.offer(q - at);
        if (!whole && q >= kStretch && q + kStretch <= n &&
            problem.opaque[static_cast<size_t>(q)] && problem.opaque[static_cast<size_t>(q) + 1] &&
            problem.opaque[static_cast<size_t>(q) + 2]) {
            int16_t want[kChannels];
            for (int k = 0; k < kStretch; ++k) {
                const Rgb o = problem.own[static_cast<size_t>(q) + static_cast<size_t>(k)];
                want[3 * k] = o.r;
                want[3 * k + 1] = o.g;
                want[3 * k + 2] = o.b;
            }
            const int32_t lo = std::max(0, q - kWindow), hi = q - kStretch + 1;
            for (int32_t chunk = lo / kWindow; chunk <= (hi - 1) / kWindow; ++chunk) {
                int32_t found[kTreeFound];
                const int count =
                    tree_of(chunk).nearest(want, lo, hi, kTreeFound, kTreeLooks, found);
                for (int k = 0; k < count; ++k)
                    marks.offer(q - found[k]);
            }
        }
        near_chains.add(hn, q);
        std::copy(exact.distance, exact.distance + kExact, c + kGlobal);
        std::copy(marks.distance, marks.distance + kNear, c + kGlobal + kExact);
    }
    const std::vector<uint16_t> order = common_distances(s);
    const size_t kept = order.size();
    for (int32_t q = 0; q < n; ++q) {
        uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
        std::copy(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), c);
        for (int l = kGlobal; l < kCandidates; ++l) {
            if (std::find(c, c + l, c[l]) != c + l)
                c[l] = 0;
        }
    }
}

// Costs are integers: errors times kScale plus λ times bits times kScale,
// rounded, so that small λ keep their precision.
constexpr int64_t kScale = 16;

// A pixel of the other kind is worse than any break allows.
constexpr uint32_t kMostBreak = uint32_t{kKindApart} * kKindApart - 3 * 255 * 255 - 1;

struct Prices {
    int64_t literal, pair;
    uint32_t breaks;  // the excess of a pixel that ends a copy

    explicit Prices(double lambda)
        : literal(std::llround(lambda * kLiteralBits * kScale)),
          pair(std::llround(lambda * kPairBits * kScale)),
          breaks(static_cast<uint32_t>(std::min(lambda * kBreakBits, double{kMostBreak}))) {}
};

// The least cost of the token at q, the pixels copied from `from` (the
// pixels before q and the copy's own), and after(p) the cost to go from p.
// The token is written to length and distance (length 1 for the literal). A
// copy stops once its cost plus least_after, the least cost to go after any
// copy from q, can no longer win, as its cost only grows with its length.
template <typename CostAfter>
int64_t cheapest_token(const Search &s, const uint8_t *from, int32_t q, const uint16_t *c,
                       int count, const Prices &prices, CostAfter after, int64_t least_after,
                       int32_t &length, int32_t &distance) {
    int64_t best =
        int64_t{s.floor[static_cast<size_t>(q)]} * kScale + prices.literal + after(q + 1);
    length = 1;
    distance = 0;
    const int32_t cap = std::min(kMaxRun, s.n - q);
    if (cap < kMinRun)
        return best;
    if (prices.pair + least_after >= best)
        return best;
    const uint32_t *floor = &s.floor[static_cast<size_t>(q)];
    const Shade *own = s.own.data() + q;
    const Shade *const entry = s.problem->entry_shade;
    for (int k = 0; k < count; ++k) {
        const int32_t d = c[k];
        if (d == 0 || d > q)
            continue;
        const uint8_t *source = from + q - d;
        int64_t cost = prices.pair;
        for (int32_t l = 0; l < cap; ++l) {
            const uint32_t e = shade_error(own[l], entry[source[l < d ? l : l % d]]);
            // A pixel of the other kind breaks too: no excess is larger.
            if (e - floor[l] > prices.breaks)
                break;
            cost += int64_t{e} * kScale;
            if (cost + least_after >= best)
                break;
            if (l + 1 >= kMinRun && cost + after(q + l + 1) < best) {
                best = cost + after(q + l + 1);
                length = l + 1;
                distance = d;
            }
        }
    }
    return best;
}

// The least of the costs to go where a copy from p may end.
int64_t least_after(const Search &s, int32_t p) {
    const int32_t cap = std::min(kMaxRun, s.n - p);
    int64_t least = INT64_MAX;
    for (int32_t l = kMinRun; l <= cap; ++l)
        least = std::min(least, s.to_go[static_cast<size_t>(p) + static_cast<size_t>(l)]);
    return least;
}

// The costs to go over the reference, from the end back.
void costs_to_go(Search &s, const uint8_t *reference, const Prices &prices) {
    s.to_go.assign(static_cast<size_t>(s.n) + 1, 0);
    const auto after = [&](int32_t p) { return s.to_go[static_cast<size_t>(p)]; };
    // Where a copy from q may end, the positions whose costs may still be
    // the least, the nearer first and their costs rising that way: a ring.
    constexpr uint32_t kRing = 32;
    static_assert(kRing > kMaxRun - kMinRun + 1);
    int32_t window[kRing] = {};
    uint32_t front = 0, back = 0;
    for (int32_t q = s.n - 1; q >= 0; --q) {
        int64_t least = INT64_MAX;
        if (q + kMinRun <= s.n) {
            const int32_t j = q + kMinRun;
            while (front != back && after(window[front % kRing]) >= after(j))
                ++front;
            window[--front % kRing] = j;
            while (window[(back - 1) % kRing] > q + kMaxRun)
                --back;
            least = after(window[(back - 1) % kRing]);
        }
        const uint16_t *c = &s.candidates[static_cast<size_t>(q) * kCandidates];
        int32_t length, distance;
        s.to_go[static_cast<size_t>(q)] =
            cheapest_token(s, reference, q, c, kCandidates, prices, after, least, length, distance);
    }
}

// Makes the image; the block length of the parse that makes it.
uint64_t make_image(Search &s, const Prices &prices, Made &made) {
    made.indices.resize(static_cast<size_t>(s.n));
    uint8_t *const out = made.indices.data();
    const auto after = [&](int32_t p) { return s.to_go[static_cast<size_t>(p)]; };
    // The image made so far has repeats of its own, where changes made
    // pixels alike: its longest ones join the candidates.
    Chains chains(s.n);
    int32_t indexed = 0;
    uint64_t tokens = 0, pairs = 0;
    for (int32_t p = 0; p < s.n;) {
        uint16_t c[kCandidates + kMade];
        std::copy_n(&s.candidates[static_cast<size_t>(p) * kCandidates], kCandidates, c);
        for (; indexed + kMinRun <= p; ++indexed)
            chains.add(Chains::hash(out + indexed), indexed);
        Best<kMade> repeats;
        const int32_t cap = std::min(kMaxRun, s.n - p);
        if (p + kMinRun <= s.n) {
            // The pixels at p are not made yet: their nearest entries stand in.
            const uint8_t *want = s.nearest.data() + p;
            int steps = 0;
            for (int32_t at = chains.first(Chains::hash(want));
                 at >= 0 && p - at <= kWindow && steps < kChainSteps;
                 at = chains.next(at), ++steps) {
                int32_t length = 0;
                while (length < cap && at + length < p && out[at + length] == want[length])
                    ++length;
                if (length >= kMinRun)
                    repeats.offer(static_cast<uint64_t>(length), p - at);
            }
        }
        std::copy_n(repeats.distance, kMade, c + kCandidates);
        int32_t length, distance;
        cheapest_token(s, out, p, c, kCandidates + kMade, prices, after, least_after(s, p), length,
                       distance);
        if (length == 1) {
            out[p] = s.nearest[static_cast<size_t>(p)];
        } else {
            for (int32_t l = 0; l < length; ++l)
                out[p + l] = out[p + l - distance];
            ++pairs;
        }
        ++tokens;
        p += length;
    }
    made.length = block_length(tokens, pairs, tokens - pairs);
    made.block_length = -1;
    made.error = total_error(*s.problem, out);
    return made.length;
}

// Frees what only the search itself needs, so that many fits at once stay
// small.
void release(Search &s) {
    std::vector<uint16_t>().swap(s.candidates);
    std::vector<int64_t>().swap(s.to_go);
    std::vector<Shade>().swap(s.own);
}

bool search_lambda(Search &s, Made &fitted) {
    // No block is this short, and the search's logs need a length above 0.
    if (s.problem->budget <= 0)
        return false;
    find_candidates(s);
    std::vector<Close>().swap(s.close);
    std::vector<uint32_t>().swap(s.colour_of);
    const Problem &problem = *s.problem;
    s.own.resize(static_cast<size_t>(s.n));
    for (size_t i = 0; i < s.own.size(); ++i)
        s.own[i] = shade_of(problem.own[i], problem.opaque[i] != 0);
    const auto budget = static_cast<int64_t>(s.problem->budget);
    Made made;
    std::vector<uint8_t> estimate;
    bool found = false;
    double found_x = 0;
    const uint8_t *reference = s.nearest.data();
    // Whether the image of λ = e^x fits; v is ln(length / budget), the
    // length its smallest block's where that was measured.
    const auto fits = [&](double x, double &v) {
        const Prices prices(std::exp(x));
        costs_to_go(s, reference, prices);
        // The smallest block of the image may fit where the parse that made
        // it does not: it finds the repeats the candidates missed.
        auto length = static_cast<int64_t>(make_image(s, prices, made));
        if (length > budget && length <= budget + budget / kNearlyFits) {
            made.block.resize(MIO0_MAX_BLOCK_SIZE(static_cast<size_t>(s.n)));
            const int32_t smallest = smallest_block(made.indices.data(), s.n, made.block.data());
            made.block_length = smallest;
            length = smallest < 0 ? INT64_MAX : smallest;
        }
        v = std::log(static_cast<double>(length) / static_cast<double>(budget));
        if (length > budget)
            return false;
        if (!found || made.error < fitted.error) {
            std::swap(made, fitted);
            found_x = x;
        }
        return found = true;
    };
    uint64_t least_error = 0;
    for (const uint32_t f : s.floor)
        least_error += f;
    // How fast v falls as x grows, as last seen.
    double slope = -kFirstSlope;
    // From x on: steps out until one λ fits and another does not, then
    // regula falsi between them, until a v that fits is close under 0.
    const auto search = [&](double x, int passes) {
        struct Side {
            double x, v;
            bool known;
        } lo{0, 0, false}, hi{0, 0, false};
        double step = 0;
        for (int pass = 0; pass < passes; ++pass) {
            double v = 0;
            const bool fit = fits(x, v);
            (fit ? hi : lo) = Side{x, v, true};
            const bool unchanged = !fit && made.error == least_error;
            if (hi.known && hi.v > -kClose)
                return;
            if (lo.known && hi.known) {
                const double width = hi.x - lo.x;
                if (width < kNarrow)
                    return;
                if (lo.v > hi.v)
                    slope = std::clamp((hi.v - lo.v) / width, -kMostSlope, -kLeastSlope);
                const double margin = kMargin * width;
                x = std::clamp(lo.x + (lo.v - kTarget) / (lo.v - hi.v) * width, lo.x + margin,
                               hi.x - margin);
            } else {
                // Past the target by half again, so that the next λ likely
                // brackets it, and at least twice as far as the last step.
                // An image that no λ changed yet says nothing of the slope:
                // the longest step.
                const double predicted =
                    unchanged ? kLongestStep : kOvershoot * (kTarget - v) / slope;
                step = std::copysign(std::clamp(std::max(std::abs(predicted), 2 * std::abs(step)),
                                                kShortestStep, kLongestStep),
                                     predicted);
                x += step;
                if (!(x <= kMostX))
                    return;
            }
        }
    };
    search(std::log(kFirstLambda), kPasses);
    if (!found)
        return false;
    // Again with the costs to go estimated over the image found, from a
    // smaller λ, as such a reference makes copies cheaper.
    for (int round = 0; round < kRounds; ++round) {
        // fitted changes below: the reference is a copy of it.
        estimate = fitted.indices;
        reference = estimate.data();
        search(found_x - kRoundStart, kRoundPasses);
    }
    return true;
}

}  // namespace

bool rate_distortion(Search &s, Made &fitted) {
    const bool found = search_lambda(s, fitted);
    release(s);
    return found;
}

}  // namespace rivtex::fit_detail
