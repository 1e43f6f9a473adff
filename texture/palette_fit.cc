#include "texture/palette_fit.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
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
        std::sort(entries_.begin(), entries_.end(), [](const entry &a, const entry &b) {
            return a.at.r != b.at.r ? a.at.r < b.at.r : a.id < b.id;
        });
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

  private:
    struct entry {
        rgb at;
        uint32_t id;
    };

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

point_set needed_points(std::span<const colour_count> colours, std::span<const uint16_t> fixed) {
    // One entry per colour value, whatever order or repeats the caller has.
    std::vector<colour_count> merged(colours.begin(), colours.end());
    std::sort(merged.begin(), merged.end(),
              [](const colour_count &a, const colour_count &b) { return a.colour < b.colour; });
    const colour_index fixed_index(fixed);
    point_set points;
    for (size_t i = 0; i < merged.size();) {
        const uint16_t colour = merged[i].colour | 1u;
        uint64_t weight = 0;
        for (; i < merged.size() && (merged[i].colour | 1u) == colour; ++i)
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

void assign(const point_set &points, const std::vector<uint16_t> &centres, assignment *out) {
    const colour_index index(centres);
    out->owner.resize(points.size());
    out->distance.resize(points.size());
    out->error = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        uint32_t best = points.fixed_distance[i], owner = kFixedOwner;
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
// worst served. The error never rises; it ends when no centre moves.
solution lloyd(const point_set &points, std::vector<uint16_t> centres, assignment *state) {
    constexpr int kMaxRounds = 100;
    struct sums {
        uint64_t weight, r, g, b;
    };
    std::vector<sums> cluster(centres.size());
    for (int round = 0;; ++round) {
        assign(points, centres, state);
        if (round == kMaxRounds)
            break;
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

// Greedy start: each centre in turn at the point that costs most as served
// so far (k-means++ without the randomness).
std::vector<uint16_t> farthest_start(const point_set &points, size_t slots) {
    std::vector<uint32_t> distance = points.fixed_distance;
    std::vector<uint16_t> centres;
    while (centres.size() < slots) {
        const std::optional<size_t> worst = worst_point(points, distance);
        if (!worst)
            break;
        const rgb at = points.at[*worst];
        centres.push_back(points.colour[*worst]);
        for (size_t i = 0; i < points.size(); ++i)
            distance[i] = std::min(distance[i], squared_distance(points.at[i], at));
    }
    return centres;
}

// Variance-split start: the box of points with the largest weighted squared
// error is cut in two along its widest channel where the halves' errors sum
// least, until there is a box per slot; each centre at its box's mean.
std::vector<uint16_t> split_start(const point_set &points, size_t slots) {
    struct moments {
        double weight = 0, sum[3] = {0, 0, 0}, squares = 0;

        void add(rgb p, double w) {
            const double v[3] = {double(p.r), double(p.g), double(p.b)};
            weight += w;
            for (int c = 0; c < 3; ++c) {
                sum[c] += w * v[c];
                squares += w * v[c] * v[c];
            }
        }
        double error() const {
            if (weight == 0)
                return 0;
            return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
        }
    };
    struct box {
        size_t begin, end;
        moments m;
    };
    auto channel = [](rgb p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; };

    std::vector<uint32_t> order(points.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    std::vector<box> boxes(1, box{0, order.size(), {}});
    for (size_t i = 0; i < points.size(); ++i)
        boxes[0].m.add(points.at[i], points.weight[i]);
    std::vector<moments> prefix;
    while (boxes.size() < slots) {
        size_t pick = 0;
        for (size_t b = 1; b < boxes.size(); ++b) {
            if (boxes[b].m.error() > boxes[pick].m.error())
                pick = b;
        }
        box &whole = boxes[pick];
        if (whole.end - whole.begin < 2 || whole.m.error() <= 0)
            break;
        int axis = 0;
        double widest = -1;
        for (int c = 0; c < 3; ++c) {
            double sum = 0, squares = 0;
            for (size_t k = whole.begin; k < whole.end; ++k) {
                const double v = channel(points.at[order[k]], c), w = points.weight[order[k]];
                sum += w * v;
                squares += w * v * v;
            }
            const double spread = squares - sum * sum / whole.m.weight;
            if (spread > widest) {
                widest = spread;
                axis = c;
            }
        }
        std::sort(order.begin() + static_cast<ptrdiff_t>(whole.begin),
                  order.begin() + static_cast<ptrdiff_t>(whole.end), [&](uint32_t a, uint32_t b) {
                      const int32_t va = channel(points.at[a], axis),
                                    vb = channel(points.at[b], axis);
                      return va != vb ? va < vb : a < b;
                  });
        prefix.assign(1, moments{});
        for (size_t k = whole.begin; k < whole.end; ++k) {
            moments next = prefix.back();
            next.add(points.at[order[k]], points.weight[order[k]]);
            prefix.push_back(next);
        }
        size_t cut = 1;
        double least = 1e300;
        for (size_t k = 1; k < prefix.size() - 1; ++k) {
            moments rest;
            rest.weight = whole.m.weight - prefix[k].weight;
            for (int c = 0; c < 3; ++c)
                rest.sum[c] = whole.m.sum[c] - prefix[k].sum[c];
            rest.squares = whole.m.squares - prefix[k].squares;
            const double e = prefix[k].error() + rest.error();
            if (e < least) {
                least = e;
                cut = k;
            }
        }
        moments rest;
        rest.weight = whole.m.weight - prefix[cut].weight;
        for (int c = 0; c < 3; ++c)
            rest.sum[c] = whole.m.sum[c] - prefix[cut].sum[c];
        rest.squares = whole.m.squares - prefix[cut].squares;
        const box second{whole.begin + cut, whole.end, rest};
        whole.end = whole.begin + cut;
        whole.m = prefix[cut];
        boxes.push_back(second);
    }
    std::vector<uint16_t> centres;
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
    uint8_t best = 0;
    int best_distance = INT_MAX;
    for (uint8_t c = 0; c < 32; ++c) {
        const int d = v - kScale5To8[c];
        if (d * d < best_distance) {
            best = c;
            best_distance = d * d;
        }
    }
    return best;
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
    assignment state;
    solution best;
    for (std::vector<uint16_t> (*start)(const point_set &, size_t) : {farthest_start, split_start}) {
        solution tried = lloyd(points, start(points, free_slots), &state);
        if (tried.error < best.error)
            best = std::move(tried);
    }
    return useful_centres(points, std::move(best.centres), free_slots);
}

uint64_t fit_error(std::span<const colour_count> colours, std::span<const uint16_t> fixed,
                   std::span<const uint16_t> chosen) {
    uint64_t total = 0;
    for (const colour_count &c : colours) {
        const rgb p = expand(c.colour);
        uint32_t best = UINT32_MAX;
        for (const std::span<const uint16_t> set : {fixed, chosen}) {
            for (const uint16_t entry : set)
                best = std::min(best, squared_distance(p, expand(entry)));
        }
        if (best != UINT32_MAX)
            total += static_cast<uint64_t>(best) * c.count;
    }
    return total;
}

}  // namespace rivtex::texture_detail
