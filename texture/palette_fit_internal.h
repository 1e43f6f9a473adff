// Pieces of the free-entry fit shared by its two files: the colours as
// points on the grid, a nearest search over colours, and the local search
// that ends the fit. Not part of any public header.
#ifndef RIVTEX_PALETTE_FIT_INTERNAL_H
#define RIVTEX_PALETTE_FIT_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "texture/texture_internal.h"

namespace rivtex::texture_detail::fit {

struct rgb {
    int32_t r, g, b;
};

inline rgb expand(uint16_t colour) {
    return {kScale5To8[colour >> 11], kScale5To8[(colour >> 6) & 31],
            kScale5To8[(colour >> 1) & 31]};
}

inline uint32_t squared_distance(rgb a, rgb b) {
    const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// The 5-bit code whose expansion is nearest a real channel value, the lower
// on a tie: for a cluster of fixed members the best grid colour is the one
// nearest its weighted mean in each channel, the channels being independent.
inline uint32_t code_nearest(double value) {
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
inline uint32_t code_at_or_above(int32_t v) {
    uint32_t c = static_cast<uint32_t>(std::clamp(v, 0, 255)) * 31 / 255;
    while (c < 31 && kScale5To8[c] < v)
        ++c;
    return c;
}

inline uint32_t code_at_or_below(int32_t v) {
    uint32_t c = std::min(31u, static_cast<uint32_t>(std::clamp(v, 0, 255)) * 31 / 255 + 1);
    while (c > 0 && kScale5To8[c] > v)
        --c;
    return c;
}

inline uint16_t opaque_colour(uint32_t r5, uint32_t g5, uint32_t b5) {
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

struct solution {
    std::vector<uint16_t> centres;
    uint64_t error = UINT64_MAX;
};

// Local search from a Lloyd solution; the error never rises.
solution refine(const point_set &points, solution start);

}  // namespace rivtex::texture_detail::fit

#endif
