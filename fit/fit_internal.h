// What the fit's searches share: the input checked and expanded, pixel
// errors, and the block a parse makes. Not part of the public header.
#ifndef RIVTEX_FIT_INTERNAL_H
#define RIVTEX_FIT_INTERNAL_H

#include <cstdint>
#include <new>
#include <vector>

#include "fit/fit.h"
#include "mio0/token_stream.h"

namespace rivtex::fit_detail {

// The block format's copies, as the packers make them.
using mio0_detail::kWindow;
constexpr int32_t kMinRun = mio0_detail::kMinMatch;
constexpr int32_t kMaxRun = mio0_detail::kMaxMatch;
constexpr int32_t kMaxCount = int32_t{1} << 24;

struct Rgb {
    int16_t r, g, b;
};

inline bool is_opaque(uint16_t colour) {
    return (colour & 1) != 0;
}

// The 8-bit channels the dump gives a colour.
inline Rgb expand(uint16_t colour) {
    const auto scale = [](uint32_t v) { return static_cast<int16_t>(v * 255 / 31); };
    return {scale(colour >> 11 & 31u), scale(colour >> 6 & 31u), scale(colour >> 1 & 31u)};
}

inline uint32_t squared_distance(Rgb a, Rgb b) {
    const int32_t r = a.r - b.r, g = a.g - b.g, b2 = a.b - b.b;
    return static_cast<uint32_t>(r * r + g * g + b2 * b2);
}

// A colour as the searches compare it: its 8-bit channels, zero for a
// transparent one, and a fourth channel that only tells the kinds apart, so
// far that a colour of the other kind is worse than any within a kind.
struct Shade {
    int16_t c[4];
};
constexpr int16_t kKindApart = 16384;

inline Shade shade_of(Rgb rgb, bool opaque) {
    return opaque ? Shade{{rgb.r, rgb.g, rgb.b, 0}} : Shade{{0, 0, 0, kKindApart}};
}

inline uint32_t shade_error(Shade a, Shade b) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t d = a.c[k] - b.c[k];
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

// A checked input with its colours expanded once.
struct Problem {
    int32_t n = 0;
    int32_t budget = 0;
    const uint8_t *matched = nullptr;
    const uint16_t *entries = nullptr;
    const uint16_t *own_colours = nullptr;
    std::vector<Rgb> own;
    std::vector<uint8_t> opaque;  // per pixel: its kind
    Rgb entry_rgb[256];
    Shade entry_shade[256];
    bool entry_opaque[256];

    bool allowed(int32_t i, uint8_t entry) const {
        return entry_opaque[entry] == (opaque[static_cast<size_t>(i)] != 0);
    }
    // The pixel's error under an entry of its kind.
    uint32_t error(int32_t i, uint8_t entry) const {
        return opaque[static_cast<size_t>(i)]
                   ? squared_distance(own[static_cast<size_t>(i)], entry_rgb[entry])
                   : 0;
    }
};

// False for an input the header says is refused.
bool load(const fit_input *input, Problem &problem);

constexpr int32_t kRefused = -2;

// What search gives for the checked input, or kRefused for an input load
// refuses or when memory runs out: the one way into every search.
template <typename Search>
int32_t checked(const fit_input *input, Search search) {
    try {
        Problem problem;
        if (!load(input, problem))
            return kRefused;
        return search(problem);
    } catch (const std::bad_alloc &) {
        return kRefused;
    }
}

// One token of a parse: a literal (length 1) or a copy.
struct Token {
    uint16_t length;
    uint16_t distance;
};

// The block length the canonical layout gives a parse.
inline uint64_t block_length(uint64_t tokens, uint64_t pairs, uint64_t literals) {
    return mio0_detail::canonical_backref_offset(tokens) + 2 * pairs + literals;
}

// Writes the block of the parse that inflates to indices; its length.
int32_t write_parse(const std::vector<Token> &parse, const uint8_t *indices, int32_t n,
                    uint8_t *block);

// The smallest block of indices, written into block; its length, or -1
// when memory ran out.
int32_t smallest_block(const uint8_t *indices, int32_t n, uint8_t *block);

uint64_t total_error(const Problem &problem, const uint8_t *indices);

// Each entry's stand-in for its colour: the first entry that holds it.
void first_of_colour(const uint16_t *entries, uint8_t *first);

// fit_equal_colours over a checked input.
int32_t equal_colours(const Problem &problem, uint8_t *indices, uint8_t *block);

// fit_baseline over a checked input.
int32_t baseline(const Problem &problem, uint8_t *indices, uint8_t *block);

}  // namespace rivtex::fit_detail

#endif
