#include "texture/palette_fit.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "texture/texture_internal.h"

namespace rivtex::texture_detail {

namespace {

struct rgb {
    int32_t r, g, b;
};

rgb expand(uint16_t colour) {
    return {kScale5To8[colour >> 11], kScale5To8[(colour >> 6) & 31],
            kScale5To8[(colour >> 1) & 31]};
}

uint32_t squared_distance(rgb a, rgb b) {
    const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// The 5-bit code whose expansion is nearest a real channel value, the lower
// on a tie: for a cluster of fixed members the best grid colour is the one
// nearest its weighted mean in each channel, the channels being independent.
uint32_t code_nearest(double value) {
    uint32_t best = 0;
    double best_distance = 1e30;
    for (uint32_t c = 0; c < 32; ++c) {
        const double d = (value - kScale5To8[c]) * (value - kScale5To8[c]);
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// The least code whose expansion is at least v, and the greatest at most v,
// for v anywhere (clamped to the codes).
uint32_t code_at_or_above(int32_t v) {
    uint32_t c = static_cast<uint32_t>(std::clamp(v, 0, 255)) * 31 / 255;
    while (c < 31 && kScale5To8[c] < v)
        ++c;
    return c;
}

uint32_t code_at_or_below(int32_t v) {
    uint32_t c = std::min(31u, static_cast<uint32_t>(std::clamp(v, 0, 255)) * 31 / 255 + 1);
    while (c > 0 && kScale5To8[c] > v)
        --c;
    return c;
}

uint16_t opaque_colour(uint32_t r5, uint32_t g5, uint32_t b5) {
    return static_cast<uint16_t>(r5 << 11 | g5 << 6 | b5 << 1 | 1u);
}

// The colours that some fixed colour does not give exactly, as arrays, with
// the distance to the nearest fixed colour, which never changes.
struct point_set {
    std::vector<uint16_t> colour;
    std::vector<rgb> at;
    std::vector<uint32_t> weight;
    std::vector<uint32_t> fixed_distance;

    size_t size() const { return colour.size(); }
};

// Fixed colours or centres sorted by red, so that a nearest search can stop
// once the red difference alone reaches the best distance found.
class colour_index {
  public:
    explicit colour_index(std::span<const uint16_t> colours) {
        entries_.reserve(colours.size());
        for (size_t i = 0; i < colours.size(); ++i)
            entries_.push_back({expand(colours[i]), static_cast<uint32_t>(i)});
        std::sort(entries_.begin(), entries_.end(), before);
    }

    // Gives the colour at position id of those indexed a new value.
    void replace(uint32_t id, uint16_t colour) {
        const auto old = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const entry &e) { return e.id == id; });
        entries_.erase(old);
        const entry fresh{expand(colour), id};
        entries_.insert(std::lower_bound(entries_.begin(), entries_.end(), fresh, before), fresh);
    }

    // Lowers *best to the distance of a nearer colour, setting *owner to its
    // position in the colours given; leaves both when none is strictly nearer.
    void nearest(rgb p, uint32_t *best, uint32_t *owner) const {
        const auto start = std::lower_bound(entries_.begin(), entries_.end(), p.r,
                                            [](const entry &e, int32_t r) { return e.at.r < r; });
        for (auto it = start; it != entries_.end(); ++it) {
            const int32_t dr = it->at.r - p.r;
            if (static_cast<uint32_t>(dr * dr) >= *best)
                break;
            visit(*it, p, best, owner);
        }
        for (auto it = start; it != entries_.begin();) {
            --it;
            const int32_t dr = it->at.r - p.r;
            if (static_cast<uint32_t>(dr * dr) >= *best)
                break;
            visit(*it, p, best, owner);
        }
    }

    // As nearest, keeping the two nearest: *best <= *second.
    void nearest_two(rgb p, uint32_t *best, uint32_t *owner, uint32_t *second,
                     uint32_t *second_owner) const {
        const auto start = std::lower_bound(entries_.begin(), entries_.end(), p.r,
                                            [](const entry &e, int32_t r) { return e.at.r < r; });
        auto visit_two = [&](const entry &e) {
            const uint32_t d = squared_distance(e.at, p);
            if (d < *best) {
                *second = *best;
                *second_owner = *owner;
                *best = d;
                *owner = e.id;
            } else if (d < *second) {
                *second = d;
                *second_owner = e.id;
            }
        };
        for (auto it = start; it != entries_.end(); ++it) {
            const int32_t dr = it->at.r - p.r;
            if (static_cast<uint32_t>(dr * dr) >= *second)
                break;
            visit_two(*it);
        }
        for (auto it = start; it != entries_.begin();) {
            --it;
            const int32_t dr = it->at.r - p.r;
            if (static_cast<uint32_t>(dr * dr) >= *second)
                break;
            visit_two(*it);
        }
    }

  private:
    struct entry {
        rgb at;
        uint32_t id;
    };

    static bool before(const entry &a, const entry &b) {
        return a.at.r != b.at.r ? a.at.r < b.at.r : a.id < b.id;
    }

    static void visit(const entry &e, rgb p, uint32_t *best, uint32_t *owner) {
        const uint32_t d = squared_distance(e.at, p);
        if (d < *best) {
            *best = d;
            *owner = e.id;
        }
    }

    std::vector<entry> entries_;
};

constexpr uint32_t kFixedOwner = UINT32_MAX;

bool is_opaque(uint16_t colour) {
    return (colour & 1u) != 0;
}

std::vector<uint16_t> opaque_only(std::span<const uint16_t> colours) {
    std::vector<uint16_t> opaque;
    std::copy_if(colours.begin(), colours.end(), std::back_inserter(opaque), is_opaque);
    return opaque;
}

// The points sorted by colour, one per colour value whatever order or
// repeats the caller has, so the result depends on the counts alone.
point_set needed_points(std::span<const colour_count> colours, std::span<const uint16_t> fixed) {
    std::vector<colour_count> merged;
    std::copy_if(colours.begin(), colours.end(), std::back_inserter(merged),
                 [](const colour_count &c) { return is_opaque(c.colour); });
    std::sort(merged.begin(), merged.end(),
              [](const colour_count &a, const colour_count &b) { return a.colour < b.colour; });
    const colour_index fixed_index(opaque_only(fixed));
    point_set points;
    for (size_t i = 0; i < merged.size();) {
        const uint16_t colour = merged[i].colour;
        uint64_t weight = 0;
        for (; i < merged.size() && merged[i].colour == colour; ++i)
            weight += merged[i].count;
        const rgb at = expand(colour);
        uint32_t distance = UINT32_MAX, owner = kFixedOwner;
        fixed_index.nearest(at, &distance, &owner);
        if (weight == 0 || distance == 0)
            continue;
        points.colour.push_back(colour);
        points.at.push_back(at);
        points.weight.push_back(static_cast<uint32_t>(std::min<uint64_t>(weight, UINT32_MAX)));
        points.fixed_distance.push_back(distance);
    }
    return points;
}

// Each point's nearest colour among the fixed ones and the centres.
struct assignment {
    std::vector<uint32_t> owner;  // a centre's position, or kFixedOwner
    std::vector<uint32_t> distance;
    uint64_t error = 0;
};

// The owners already in *out, when it holds some, only serve as first
// guesses that shorten the search.
void assign(const point_set &points, const std::vector<uint16_t> &centres, assignment *out) {
    const colour_index index(centres);
    if (out->owner.size() != points.size())
        out->owner.assign(points.size(), kFixedOwner);
    out->distance.resize(points.size());
    out->error = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        uint32_t best = points.fixed_distance[i], owner = kFixedOwner;
        if (out->owner[i] < centres.size()) {
            const uint32_t guess = squared_distance(points.at[i], expand(centres[out->owner[i]]));
            if (guess < best) {
                best = guess;
                owner = out->owner[i];
            }
        }
        index.nearest(points.at[i], &best, &owner);
        out->owner[i] = owner;
        out->distance[i] = best;
        out->error += uint64_t{best} * points.weight[i];
    }
}

// The point worst served, by weight times distance; the first of equals.
// Nothing when every point is given exactly.
std::optional<size_t> worst_point(const point_set &points, const std::vector<uint32_t> &distance) {
    std::optional<size_t> worst;
    uint64_t worst_cost = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const uint64_t cost = uint64_t{distance[i]} * points.weight[i];
        if (cost > worst_cost) {
            worst = i;
            worst_cost = cost;
        }
    }
    return worst;
}

struct solution {
    std::vector<uint16_t> centres;
    uint64_t error = UINT64_MAX;
};

// Weighted Lloyd iterations on the grid with the fixed colours as centres
// that never move: each free centre goes to the grid colour nearest the mean
// of the points it serves, and a centre that serves none goes to the point
// worst served. The error never rises; it ends when no centre moves, or
// once a round gains less than 1/128 of the error, as the local search that
// follows does better than those last small steps.
solution lloyd(const point_set &points, std::vector<uint16_t> centres, assignment *state) {
    state->owner.clear();
    constexpr int kMaxRounds = 100;
    struct sums {
        uint64_t weight, r, g, b;
    };
    std::vector<sums> cluster(centres.size());
    uint64_t last_error = UINT64_MAX;
    for (int round = 0;; ++round) {
        assign(points, centres, state);
        if (round == kMaxRounds || state->error > last_error - last_error / 128)
            break;
        last_error = state->error;
        std::fill(cluster.begin(), cluster.end(), sums{0, 0, 0, 0});
        for (size_t i = 0; i < points.size(); ++i) {
            if (state->owner[i] == kFixedOwner)
                continue;
            sums &s = cluster[state->owner[i]];
            const uint64_t w = points.weight[i];
            s.weight += w;
            s.r += w * static_cast<uint64_t>(points.at[i].r);
            s.g += w * static_cast<uint64_t>(points.at[i].g);
            s.b += w * static_cast<uint64_t>(points.at[i].b);
        }
        std::vector<uint16_t> moved = centres;
        for (size_t c = 0; c < centres.size(); ++c) {
            const sums &s = cluster[c];
            if (s.weight == 0) {
                const std::optional<size_t> worst = worst_point(points, state->distance);
                if (!worst)
                    continue;
                moved[c] = points.colour[*worst];
                state->distance[*worst] = 0;
                continue;
            }
            const auto w = static_cast<double>(s.weight);
            moved[c] = opaque_colour(code_nearest(static_cast<double>(s.r) / w),
                                     code_nearest(static_cast<double>(s.g) / w),
                                     code_nearest(static_cast<double>(s.b) / w));
        }
        if (moved == centres)
            break;
        centres = std::move(moved);
    }
    return {std::move(centres), state->error};
}

// Greedy start: the first centres at the points given, each further one at
// the point that costs most as served so far (k-means++ without the
// randomness).
std::vector<uint16_t> farthest_start(const point_set &points, size_t slots,
                                     std::span<const uint32_t> firsts) {
    std::vector<uint32_t> distance = points.fixed_distance;
    std::vector<uint16_t> centres;
    std::optional<size_t> next;
    for (size_t f = 0;; ++f) {
        next = f < firsts.size() ? std::optional<size_t>(firsts[f]) : worst_point(points, distance);
        if (!next || centres.size() == slots)
            break;
        const rgb at = points.at[*next];
        centres.push_back(points.colour[*next]);
        for (size_t i = 0; i < points.size(); ++i)
            distance[i] = std::min(distance[i], squared_distance(points.at[i], at));
    }
    return centres;
}

// Variance-split start: the box of points with the largest weighted squared
// error is cut in two between two codes of a channel where the halves'
// errors sum least, until there is a box per slot; each centre at its box's
// mean.
std::vector<uint16_t> split_start(const point_set &points, size_t slots) {
    struct moments {
        double weight = 0, sum[3] = {0, 0, 0}, squares = 0;

        void add(const moments &o, double sign) {
            weight += sign * o.weight;
            for (int c = 0; c < 3; ++c)
                sum[c] += sign * o.sum[c];
            squares += sign * o.squares;
        }
        double error() const {
            if (weight <= 0)
                return 0;
            return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
        }
    };
    struct box {
        size_t begin, end;
        moments m;
    };
    auto code = [&](uint32_t i, int channel) {
        return (points.colour[i] >> (11 - 5 * channel)) & 31u;
    };
    std::vector<moments> single(points.size());
    moments all;
    for (size_t i = 0; i < points.size(); ++i) {
        const double w = points.weight[i];
        const double v[3] = {double(points.at[i].r), double(points.at[i].g),
                             double(points.at[i].b)};
        single[i] = {
            w, {w * v[0], w * v[1], w * v[2]}, w * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2])};
        all.add(single[i], 1);
    }
    std::vector<uint32_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::vector<box> boxes(1, box{0, order.size(), all});
    std::vector<uint32_t> rest;
    while (boxes.size() < slots) {
        size_t pick = 0;
        for (size_t b = 1; b < boxes.size(); ++b) {
            if (boxes[b].m.error() > boxes[pick].m.error())
                pick = b;
        }
        box &whole = boxes[pick];
        if (whole.end - whole.begin < 2 || whole.m.error() <= 0)
            break;
        int axis = -1;
        uint32_t cut = 0;
        moments lower;
        double least = 0;
        for (int channel = 0; channel < 3; ++channel) {
            std::array<moments, 32> bins{};
            for (size_t k = whole.begin; k < whole.end; ++k)
                bins[code(order[k], channel)].add(single[order[k]], 1);
            moments below;
            for (uint32_t v = 0; v + 1 < 32; ++v) {
                below.add(bins[v], 1);
                if (below.weight <= 0 || below.weight >= whole.m.weight)
                    continue;
                moments above = whole.m;
                above.add(below, -1);
                const double e = below.error() + above.error();
                if (axis < 0 || e < least) {
                    axis = channel;
                    cut = v;
                    lower = below;
                    least = e;
                }
            }
        }
        if (axis < 0)
            break;
        // Stable, so the order and the cuts depend only on the points.
        rest.clear();
        size_t kept = whole.begin;
        for (size_t k = whole.begin; k < whole.end; ++k) {
            if (code(order[k], axis) <= cut)
                order[kept++] = order[k];
            else
                rest.push_back(order[k]);
        }
        std::copy(rest.begin(), rest.end(), order.begin() + static_cast<ptrdiff_t>(kept));
        moments upper = whole.m;
        upper.add(lower, -1);
        const box second{kept, whole.end, upper};
        whole.end = kept;
        whole.m = lower;
        boxes.push_back(second);
    }
    std::vector<uint16_t> centres;
    centres.reserve(boxes.size());
    for (const box &b : boxes) {
        centres.push_back(opaque_colour(code_nearest(b.m.sum[0] / b.m.weight),
                                        code_nearest(b.m.sum[1] / b.m.weight),
                                        code_nearest(b.m.sum[2] / b.m.weight)));
    }
    return centres;
}

// The centres that serve some point, then as many of the worst-served
// points as there is room for, so no slot is left while a point is off.
std::vector<uint16_t> useful_centres(const point_set &points, std::vector<uint16_t> centres,
                                     size_t slots) {
    assignment state;
    assign(points, centres, &state);
    std::vector<bool> serves(centres.size(), false);
    for (const uint32_t owner : state.owner) {
        if (owner != kFixedOwner)
            serves[owner] = true;
    }
    std::vector<uint16_t> kept;
    for (size_t c = 0; c < centres.size(); ++c) {
        if (serves[c])
            kept.push_back(centres[c]);
    }
    while (kept.size() < slots) {
        const std::optional<size_t> worst = worst_point(points, state.distance);
        if (!worst)
            break;
        kept.push_back(points.colour[*worst]);
        state.distance[*worst] = 0;
    }
    return kept;
}

// Local search from a Lloyd solution, each move taken on its exact change of
// the total error: a centre one grid step along a channel or to the mean of
// the points it serves, and a centre little missed to a point badly served
// or to the mean of those it would serve there. Each point keeps its nearest
// colour and the nearest without that one. The points (sorted by colour)
// fall in buckets of one red, one green and four blues, and each bucket
// keeps bounds on its points' two distances: a point changes with a move
// only when its distance to the box around the old and new places is within
// them, so a move is judged and made on the few buckets it can reach.
class refiner {
  public:
    refiner(const point_set &points, std::vector<uint16_t> centres)
        : points_(points),
          centres_(std::move(centres)),
          index_(centres_),
          unsettled_(centres_.size(), true) {
        const size_t n = points.size();
        best_.resize(n);
        owner_.resize(n);
        second_.resize(n);
        second_owner_.resize(n);
        bucket_start_.assign(kBuckets + 1, 0);
        for (size_t i = 0; i < n; ++i)
            ++bucket_start_[(points_.colour[i] >> 3) + 1];
        for (size_t k = 0; k < kBuckets; ++k) {
            bucket_start_[k + 1] += bucket_start_[k];
            if (bucket_start_[k + 1] > bucket_start_[k])
                filled_.push_back(static_cast<uint32_t>(k));
        }
        nearest_bound_.bucket.assign(kBuckets, 0);
        second_bound_.bucket.assign(kBuckets, 0);
        for (size_t i = 0; i < n; ++i)
            search(i);
    }

    const std::vector<uint16_t> &centres() const { return centres_; }

    uint64_t error() const {
        uint64_t total = 0;
        for (size_t i = 0; i < points_.size(); ++i)
            total += uint64_t{best_[i]} * points_.weight[i];
        return total;
    }

    // Every centre not yet settled in turn; true when one moved.
    bool step_pass() {
        bound_buckets();
        const std::vector<uint16_t> means = cluster_means();
        bool moved = false;
        for (uint32_t c = 0; c < centres_.size(); ++c) {
            if (!unsettled_[c])
                continue;
            unsettled_[c] = false;
            const uint16_t at = centres_[c];
            std::array<uint16_t, kMaxMoves> to{};
            size_t count = 0;
            const uint32_t code[3] = {at >> 11u & 31u, (at >> 6u) & 31u, (at >> 1u) & 31u};
            for (int ch = 0; ch < 3; ++ch) {
                for (const int step : {-1, 1}) {
                    const int v = static_cast<int>(code[ch]) + step;
                    if (v < 0 || v > 31)
                        continue;
                    uint32_t next[3] = {code[0], code[1], code[2]};
                    next[ch] = static_cast<uint32_t>(v);
                    to[count++] = opaque_colour(next[0], next[1], next[2]);
                }
            }
            if (means[c] != at)
                to[count++] = means[c];
            const std::optional<uint16_t> better = best_move(c, std::span(to.data(), count));
            if (better) {
                move(c, *better);
                moved = true;
            }
        }
        return moved;
    }

    // Centres little missed against points badly served: a centre goes to
    // such a point, or to the mean of the points it would then serve. Small
    // problems try every centre against many points, large ones the few
    // least missed against the few worst served. True when a swap lowered
    // the error.
    bool swap() {
        constexpr size_t kTried = 4;
        const size_t pairs = std::max<size_t>(16, (size_t{1} << 13) / points_.size());
        bound_buckets();
        std::vector<uint64_t> missed(centres_.size(), 0);
        for (size_t i = 0; i < points_.size(); ++i) {
            if (owner_[i] != kFixedOwner)
                missed[owner_[i]] += uint64_t{second_[i] - best_[i]} * points_.weight[i];
        }
        std::vector<uint32_t> least(centres_.size());
        for (uint32_t c = 0; c < least.size(); ++c)
            least[c] = c;
        std::stable_sort(least.begin(), least.end(),
                         [&](uint32_t a, uint32_t b) { return missed[a] < missed[b]; });
        const size_t targets =
            std::min(points_.size(), std::max(kTried, pairs / std::max<size_t>(1, least.size())));
        if (least.size() * targets > pairs)
            least.resize(std::min(least.size(), kTried));
        std::vector<uint32_t> worst(points_.size());
        for (uint32_t i = 0; i < worst.size(); ++i)
            worst[i] = i;
        auto cost = [&](uint32_t i) { return uint64_t{best_[i]} * points_.weight[i]; };
        std::partial_sort(
            worst.begin(), worst.begin() + static_cast<ptrdiff_t>(targets), worst.end(),
            [&](uint32_t a, uint32_t b) { return cost(a) != cost(b) ? cost(a) > cost(b) : a < b; });
        std::optional<std::pair<uint32_t, uint16_t>> pick;
        int64_t pick_delta = 0;
        for (const uint32_t c : least) {
            for (size_t t = 0; t < targets && cost(worst[t]) > 0; ++t) {
                const uint16_t to[2] = {points_.colour[worst[t]],
                                        mean_if_moved(c, points_.colour[worst[t]])};
                const std::array<int64_t, kMaxMoves> delta =
                    move_delta(c, std::span(to, to[1] == to[0] ? 1 : 2));
                for (size_t m = 0; m < (to[1] == to[0] ? 1u : 2u); ++m) {
                    if (delta[m] < pick_delta) {
                        pick_delta = delta[m];
                        pick = {c, to[m]};
                    }
                }
            }
        }
        if (!pick)
            return false;
        move(pick->first, pick->second);
        return true;
    }

  private:
    static constexpr size_t kMaxMoves = 7;
    // A bucket: one red, one green, four blues.
    static constexpr size_t kBuckets = 32 * 32 * 8;

    // Upper bounds on a distance of the points of each bucket, of each
    // bucket's red and green, and of each red.
    struct bounds {
        std::vector<uint32_t> bucket, cell, row;

        void clear(std::span<const uint32_t> filled) {
            for (const uint32_t k : filled)
                bucket[k] = 0;
            cell.assign(32 * 32, 0);
            row.assign(32, 0);
        }
        void raise(size_t k, uint32_t value) {
            bucket[k] = std::max(bucket[k], value);
            cell[k >> 3] = std::max(cell[k >> 3], value);
            row[k >> 8] = std::max(row[k >> 8], value);
        }
    };

    // A point that a fixed colour serves keeps that distance as its second
    // too: it is what the point falls back to whatever centre takes it, so
    // the search for centres can stop at the fixed colour's distance.
    void search(size_t i) {
        best_[i] = points_.fixed_distance[i];
        owner_[i] = kFixedOwner;
        second_[i] = points_.fixed_distance[i];
        second_owner_[i] = kFixedOwner;
        index_.nearest_two(points_.at[i], &best_[i], &owner_[i], &second_[i], &second_owner_[i]);
    }

    // The bounds made exact again; between calls they only rise.
    void bound_buckets() {
        nearest_bound_.clear(filled_);
        second_bound_.clear(filled_);
        for (const uint32_t k : filled_) {
            for (uint32_t i = bucket_start_[k]; i < bucket_start_[k + 1]; ++i)
                raise_bounds(i, k);
        }
    }

    void raise_bounds(uint32_t i, size_t k) {
        nearest_bound_.raise(k, best_[i]);
        second_bound_.raise(k, second_[i]);
    }

    // Calls visit(point, bucket) for the points of every bucket whose least
    // distance to the box around the colours of near is within its bound.
    template <class Visit>
    void for_reachable(std::span<const rgb> near, const bounds &bound, Visit &&visit) const {
        rgb low = near[0], high = near[0];
        for (const rgb &p : near) {
            low = {std::min(low.r, p.r), std::min(low.g, p.g), std::min(low.b, p.b)};
            high = {std::max(high.r, p.r), std::max(high.g, p.g), std::max(high.b, p.b)};
        }
        // The squared distance from [from, to] to the values v of a channel.
        auto gap = [](int32_t v, int32_t from, int32_t to) {
            const int32_t d = v < from ? from - v : v > to ? v - to : 0;
            return static_cast<uint32_t>(d * d);
        };
        std::array<uint32_t, 8> blue_part{};
        for (uint32_t group = 0; group < 8; ++group) {
            blue_part[group] = std::min(gap(kScale5To8[4 * group], low.b, high.b),
                                        gap(kScale5To8[4 * group + 3], low.b, high.b));
            if (kScale5To8[4 * group] <= high.b && kScale5To8[4 * group + 3] >= low.b)
                blue_part[group] = 0;
        }
        for (uint32_t red = 0; red < 32; ++red) {
            const uint32_t red_part = gap(kScale5To8[red], low.r, high.r);
            if (red_part > bound.row[red] ||
                bucket_start_[red * 256] == bucket_start_[red * 256 + 256])
                continue;
            const auto reach =
                static_cast<int32_t>(std::sqrt(double(bound.row[red] - red_part))) + 1;
            const uint32_t last = code_at_or_below(high.g + reach);
            for (uint32_t green = code_at_or_above(low.g - reach); green <= last; ++green) {
                const size_t cell = red * 32 + green;
                const uint32_t cell_part = red_part + gap(kScale5To8[green], low.g, high.g);
                if (cell_part > bound.cell[cell])
                    continue;
                for (uint32_t group = 0; group < 8; ++group) {
                    const size_t k = cell * 8 + group;
                    if (cell_part + blue_part[group] > bound.bucket[k])
                        continue;
                    for (uint32_t i = bucket_start_[k]; i < bucket_start_[k + 1]; ++i)
                        visit(i, k);
                }
            }
        }
    }

    // The change of the total error for centre c moved to each colour of to:
    // its points go to the nearer of the new place and their second nearest,
    // another point gains where the new place is nearer than its nearest.
    std::array<int64_t, kMaxMoves> move_delta(uint32_t c, std::span<const uint16_t> to) const {
        std::array<rgb, kMaxMoves + 1> near{};
        for (size_t m = 0; m < to.size(); ++m)
            near[m] = expand(to[m]);
        near[to.size()] = expand(centres_[c]);
        std::array<int64_t, kMaxMoves> delta{};
        const size_t moves = to.size();
        for_reachable(std::span(near.data(), moves + 1), nearest_bound_, [&](uint32_t i, size_t) {
            const auto w = static_cast<int64_t>(points_.weight[i]);
            const uint32_t now = best_[i];
            const uint32_t without = owner_[i] == c ? second_[i] : now;
            for (size_t m = 0; m < moves; ++m) {
                const uint32_t d = std::min(without, squared_distance(points_.at[i], near[m]));
                delta[m] += w * (static_cast<int64_t>(d) - static_cast<int64_t>(now));
            }
        });
        return delta;
    }

    std::optional<uint16_t> best_move(uint32_t c, std::span<const uint16_t> to) const {
        const std::array<int64_t, kMaxMoves> delta = move_delta(c, to);
        std::optional<uint16_t> best;
        int64_t least = 0;
        for (size_t m = 0; m < to.size(); ++m) {
            if (delta[m] < least) {
                least = delta[m];
                best = to[m];
            }
        }
        return best;
    }

    // Moves centre c; the centres whose points changed are looked at again.
    void move(uint32_t c, uint16_t to) {
        const std::array<rgb, 2> near = {expand(centres_[c]), expand(to)};
        centres_[c] = to;
        index_.replace(c, to);
        unsettled_[c] = true;
        auto unsettle = [&](uint32_t owner) {
            if (owner != kFixedOwner)
                unsettled_[owner] = true;
        };
        for_reachable(near, second_bound_, [&](uint32_t i, size_t k) {
            if (owner_[i] == c || second_owner_[i] == c) {
                const uint32_t owner = owner_[i];
                search(i);
                if (owner_[i] != owner) {
                    unsettle(owner);
                    unsettle(owner_[i]);
                }
            } else {
                const uint32_t d = squared_distance(points_.at[i], near[1]);
                if (d < second_[i]) {
                    if (d < best_[i]) {
                        unsettle(owner_[i]);
                        second_[i] = best_[i];
                        second_owner_[i] = owner_[i];
                        best_[i] = d;
                        owner_[i] = c;
                    } else {
                        second_[i] = d;
                        second_owner_[i] = c;
                    }
                }
            }
            raise_bounds(i, k);
        });
    }

    // The grid colour nearest the mean of the points centre c would serve
    // at to; to itself when it would serve none.
    uint16_t mean_if_moved(uint32_t c, uint16_t to) const {
        const std::array<rgb, 1> near = {expand(to)};
        uint64_t weight = 0, r = 0, g = 0, b = 0;
        for_reachable(near, second_bound_, [&](uint32_t i, size_t) {
            const uint32_t without = owner_[i] == c ? second_[i] : best_[i];
            if (squared_distance(points_.at[i], near[0]) >= without)
                return;
            const uint64_t w = points_.weight[i];
            weight += w;
            r += w * static_cast<uint64_t>(points_.at[i].r);
            g += w * static_cast<uint64_t>(points_.at[i].g);
            b += w * static_cast<uint64_t>(points_.at[i].b);
        });
        if (weight == 0)
            return to;
        const auto w = static_cast<double>(weight);
        return opaque_colour(code_nearest(static_cast<double>(r) / w),
                             code_nearest(static_cast<double>(g) / w),
                             code_nearest(static_cast<double>(b) / w));
    }

    std::vector<uint16_t> cluster_means() const {
        std::vector<std::array<uint64_t, 4>> sums(centres_.size(), {0, 0, 0, 0});
        for (size_t i = 0; i < points_.size(); ++i) {
            if (owner_[i] == kFixedOwner)
                continue;
            const uint64_t w = points_.weight[i];
            std::array<uint64_t, 4> &s = sums[owner_[i]];
            s[0] += w;
            s[1] += w * static_cast<uint64_t>(points_.at[i].r);
            s[2] += w * static_cast<uint64_t>(points_.at[i].g);
            s[3] += w * static_cast<uint64_t>(points_.at[i].b);
        }
        std::vector<uint16_t> means = centres_;
        for (size_t c = 0; c < centres_.size(); ++c) {
            if (sums[c][0] == 0)
                continue;
            const auto w = static_cast<double>(sums[c][0]);
            means[c] = opaque_colour(code_nearest(static_cast<double>(sums[c][1]) / w),
                                     code_nearest(static_cast<double>(sums[c][2]) / w),
                                     code_nearest(static_cast<double>(sums[c][3]) / w));
        }
        return means;
    }

    const point_set &points_;
    std::vector<uint16_t> centres_;
    colour_index index_;
    std::vector<bool> unsettled_;  // centres whose moves are to be judged again
    std::vector<uint32_t> best_, owner_, second_, second_owner_;
    std::vector<uint32_t> bucket_start_;
    std::vector<uint32_t> filled_;  // the buckets holding points
    bounds nearest_bound_, second_bound_;
};

solution refine(const point_set &points, solution start) {
    constexpr int kMaxRounds = 32, kMaxPasses = 16;
    refiner r(points, std::move(start.centres));
    for (int round = 0; round < kMaxRounds; ++round) {
        bool changed = false;
        for (int pass = 0; pass < kMaxPasses && r.step_pass(); ++pass)
            changed = true;
        if (r.swap())
            changed = true;
        if (!changed)
            break;
    }
    return {r.centres(), r.error()};
}

}  // namespace

uint8_t nearest_5_bit(uint8_t v) {
    // A table, since the import asks for every channel of every pixel.
    static constexpr std::array<uint8_t, 256> kNearest = [] {
        std::array<uint8_t, 256> table{};
        for (int value = 0; value < 256; ++value) {
            int best = 0;
            for (int c = 1; c < 32; ++c) {
                const int d = value - kScale5To8[c], e = value - kScale5To8[best];
                if (d * d < e * e)
                    best = c;
            }
            table[value] = static_cast<uint8_t>(best);
        }
        return table;
    }();
    return kNearest[v];
}

uint16_t own_colour(const rgba_pixel &pixel) {
    if (pixel.alpha < 128)
        return kTransparentOwnColour;
    return static_cast<uint16_t>(nearest_5_bit(pixel.red) << 11 | nearest_5_bit(pixel.green) << 6 |
                                 nearest_5_bit(pixel.blue) << 1 | 1u);
}

std::vector<uint16_t> fit_free_colours(std::span<const colour_count> colours,
                                       std::span<const uint16_t> fixed, size_t free_slots) {
    const point_set points = needed_points(colours, fixed);
    if (points.size() <= free_slots)
        return points.colour;
    if (free_slots == 0)
        return {};
    // The variance split, then, while the problem is small enough for it,
    // greedy starts from each point and then each pair of points (in order
    // of their cost to the fixed colours): on large problems one start
    // refined is as good as several.
    constexpr size_t kWork = 4096;
    const size_t n = points.size();
    const size_t starts = kWork / (n * free_slots) + 1;
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    auto cost = [&](uint32_t i) { return uint64_t{points.fixed_distance[i]} * points.weight[i]; };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return cost(a) > cost(b); });
    assignment state;
    solution best;
    auto attempt = [&](std::vector<uint16_t> start) {
        solution tried = refine(points, lloyd(points, std::move(start), &state));
        if (tried.error < best.error)
            best = std::move(tried);
    };
    attempt(split_start(points, free_slots));
    size_t started = 1;
    for (size_t a = 0; a < n && started < starts; ++a, ++started)
        attempt(farthest_start(points, free_slots, std::span(&order[a], 1)));
    for (size_t a = 0; a < n && free_slots > 1 && started < starts; ++a) {
        for (size_t b = a + 1; b < n && started < starts; ++b, ++started) {
            const uint32_t pair[2] = {order[a], order[b]};
            attempt(farthest_start(points, free_slots, pair));
        }
    }
    return useful_centres(points, std::move(best.centres), free_slots);
}

uint64_t fit_error(std::span<const colour_count> colours, std::span<const uint16_t> fixed,
                   std::span<const uint16_t> chosen) {
    uint64_t total = 0;
    for (const colour_count &c : colours) {
        if (!is_opaque(c.colour))
            continue;
        const rgb p = expand(c.colour);
        uint32_t best = UINT32_MAX;
        for (const std::span<const uint16_t> set : {fixed, chosen}) {
            for (const uint16_t entry : set) {
                if (is_opaque(entry))
                    best = std::min(best, squared_distance(p, expand(entry)));
            }
        }
        if (best != UINT32_MAX)
            total += static_cast<uint64_t>(best) * c.count;
    }
    return total;
}

}  // namespace rivtex::texture_detail
