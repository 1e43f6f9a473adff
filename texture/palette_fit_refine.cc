#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "texture/palette_fit_internal.h"

namespace rivtex::texture_detail::fit {

namespace {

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
          unsettled_(centres_.size(), true),
          few_(points.size() <= kFewPoints) {
        const size_t n = points.size();
        best_.resize(n);
        owner_.resize(n);
        second_.resize(n);
        second_owner_.resize(n);
        if (few_) {
            for (size_t i = 0; i < n; ++i)
                search(i);
            return;
        }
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
    // Up to this many points, every move looks at all of them: fewer steps
    // than finding the buckets it can reach, and the same sums, as a point
    // out of reach adds nothing to them.
    static constexpr size_t kFewPoints = 64;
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
        if (few_)
            return;
        nearest_bound_.clear(filled_);
        second_bound_.clear(filled_);
        for (const uint32_t k : filled_) {
            for (uint32_t i = bucket_start_[k]; i < bucket_start_[k + 1]; ++i)
                raise_bounds(i, k);
        }
    }

    void raise_bounds(uint32_t i, size_t k) {
        if (few_)
            return;
        nearest_bound_.raise(k, best_[i]);
        second_bound_.raise(k, second_[i]);
    }

    // Calls visit(point, bucket) for the points of every bucket whose least
    // distance to the box around the colours of near is within its bound.
    template <class Visit>
    void for_reachable(std::span<const rgb> near, const bounds &bound, Visit &&visit) const {
        if (few_) {
            for (uint32_t i = 0; i < points_.size(); ++i)
                visit(i, 0);
            return;
        }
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
    bool few_;  // no buckets: every move looks at every point
};

}  // namespace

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

}  // namespace rivtex::texture_detail::fit
