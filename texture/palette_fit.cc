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

#include "texture/palette_fit_internal.h"
#include "texture/texture_internal.h"

namespace rivtex::texture_detail {

namespace {

using fit::code_nearest;
using fit::colour_index;
using fit::expand;
using fit::kFixedOwner;
using fit::opaque_colour;
using fit::point_set;
using fit::refine;
using fit::rgb;
using fit::solution;
using fit::squared_distance;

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
    // Many starts settle on the same centres, and the local search would
    // only repeat itself from them.
    std::vector<std::vector<uint16_t>> settled;
    auto attempt = [&](std::vector<uint16_t> start) {
        solution tried = lloyd(points, std::move(start), &state);
        if (std::find(settled.begin(), settled.end(), tried.centres) != settled.end())
            return;
        settled.push_back(tried.centres);
        tried = refine(points, std::move(tried));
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
