#include "texture/palette_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "texture/texture_internal.h"

namespace {

using rivtex::texture_detail::colour_count;
using rivtex::texture_detail::fit_error;
using rivtex::texture_detail::fit_free_colours;
using rivtex::texture_detail::kScale5To8;
using rivtex::texture_detail::kTransparentOwnColour;
using rivtex::texture_detail::nearest_5_bit;
using rivtex::texture_detail::own_colour;

uint16_t opaque(uint32_t r5, uint32_t g5, uint32_t b5) {
    return static_cast<uint16_t>(r5 << 11 | g5 << 6 | b5 << 1 | 1u);
}

TEST(OwnColour, NearestCodeMatchesBruteForceWithTiesToTheLowerCode) {
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int c = 1; c < 32; ++c) {
            if (std::abs(v - kScale5To8[c]) < std::abs(v - kScale5To8[best]))
                best = c;
        }
        EXPECT_EQ(nearest_5_bit(static_cast<uint8_t>(v)), best) << "value " << v;
    }
    // 4 lies halfway between the expansions 0 and 8 of codes 0 and 1.
    EXPECT_EQ(nearest_5_bit(4), 0);
    EXPECT_EQ(nearest_5_bit(5), 1);
}

TEST(OwnColour, OpaqueFromAlpha128AndOneTransparentKind) {
    struct row {
        rgba_pixel pixel;
        uint16_t own;
    };
    const row rows[] = {
        {{255, 255, 255, 255}, 0xFFFF},
        {{255, 255, 255, 128}, 0xFFFF},
        {{255, 255, 255, 127}, kTransparentOwnColour},
        {{12, 200, 7, 0}, kTransparentOwnColour},
        {{0, 0, 0, 255}, 0x0001},
        {{4, 4, 4, 255}, 0x0001},
        {{8, 255, 0, 200}, opaque(1, 31, 0)},
        {{kScale5To8[17], kScale5To8[3], kScale5To8[29], 255}, opaque(17, 3, 29)},
    };
    for (const row &r : rows) {
        EXPECT_EQ(own_colour(r.pixel), r.own)
            << int(r.pixel.red) << "," << int(r.pixel.green) << "," << int(r.pixel.blue) << ","
            << int(r.pixel.alpha);
    }
}

TEST(FitError, CountsTimesNearestSquaredDistance) {
    // Codes 0 and 1 expand to 0 and 8; 2 to 16.
    const std::vector<colour_count> colours = {{opaque(1, 0, 0), 3}, {opaque(2, 2, 0), 2}};
    const std::vector<uint16_t> fixed = {opaque(0, 0, 0)};
    const std::vector<uint16_t> chosen = {opaque(2, 0, 0)};
    // (1,0,0): 8*8 to black, 8*8 to (16,0,0): 64 each, times 3. (2,2,0): 16*16
    // to (16,0,0), times 2.
    EXPECT_EQ(fit_error(colours, fixed, chosen), 3u * 64 + 2u * 256);
    EXPECT_EQ(fit_error(colours, fixed, {}), 3u * 64 + 2u * (256 + 256));
    // Entries without the opaque bit give an opaque colour nothing.
    const std::vector<uint16_t> clear = {static_cast<uint16_t>(opaque(1, 0, 0) & ~1u)};
    EXPECT_EQ(fit_error(colours, fixed, clear), fit_error(colours, fixed, {}));
}

// A small problem on a box of grid codes; the best colours of any cluster
// lie within the box of its members' codes, so an exhaustive search over the
// box is exhaustive over the grid.
struct tiny_case {
    std::vector<colour_count> colours;
    std::vector<uint16_t> fixed;
    uint32_t base[3];
};

constexpr uint32_t kSpan = 5;

tiny_case make_tiny(std::mt19937 &random) {
    tiny_case t;
    for (uint32_t &b : t.base)
        b = random() % (32 - kSpan);
    // One draw per statement, so that every compiler makes the same cases.
    auto colour = [&] {
        const uint32_t r = t.base[0] + random() % kSpan;
        const uint32_t g = t.base[1] + random() % kSpan;
        return opaque(r, g, t.base[2] + random() % kSpan);
    };
    const size_t n = 2 + random() % 6;
    while (t.colours.size() < n) {
        const uint16_t c = colour();
        if (std::none_of(t.colours.begin(), t.colours.end(),
                         [&](const colour_count &e) { return e.colour == c; })) {
            t.colours.push_back({c, 1 + static_cast<uint32_t>(random() % 9)});
        }
    }
    const size_t f = random() % 3;
    while (t.fixed.size() < f)
        t.fixed.push_back(colour());
    return t;
}

std::vector<uint16_t> box_colours(const tiny_case &t) {
    std::vector<uint16_t> all;
    for (uint32_t r = 0; r < kSpan; ++r) {
        for (uint32_t g = 0; g < kSpan; ++g) {
            for (uint32_t b = 0; b < kSpan; ++b)
                all.push_back(opaque(t.base[0] + r, t.base[1] + g, t.base[2] + b));
        }
    }
    return all;
}

// The least error of one or two colours drawn from candidates.
uint64_t best_error(const tiny_case &t, const std::vector<uint16_t> &candidates, size_t slots) {
    uint64_t best = UINT64_MAX;
    for (size_t a = 0; a < candidates.size(); ++a) {
        const std::vector<uint16_t> one = {candidates[a]};
        best = std::min(best, fit_error(t.colours, t.fixed, one));
        for (size_t b = a + 1; slots == 2 && b < candidates.size(); ++b) {
            const std::vector<uint16_t> two = {candidates[a], candidates[b]};
            best = std::min(best, fit_error(t.colours, t.fixed, two));
        }
    }
    return best;
}

// Small problems are searched from many starts. Against exhaustive searches
// on 400 of them: never worse than the best choice among the colours given,
// the best colours of the whole grid on all but a few, and within 6% of
// them on those (6 of 6000 missed in a longer run, by 5.2% at most).
TEST(FitFreeColours, MatchesExhaustiveSearchOnSmallProblems) {
    std::mt19937 random(19);
    int problems = 0, best_found = 0;
    for (int n = 0; n < 200; ++n) {
        const tiny_case t = make_tiny(random);
        std::vector<uint16_t> given;
        for (const colour_count &c : t.colours)
            given.push_back(c.colour);
        for (const size_t slots : {size_t{1}, size_t{2}}) {
            const std::vector<uint16_t> chosen = fit_free_colours(t.colours, t.fixed, slots);
            ASSERT_LE(chosen.size(), slots);
            const uint64_t error = fit_error(t.colours, t.fixed, chosen);
            const uint64_t best = best_error(t, box_colours(t), slots);
            EXPECT_LE(error, best_error(t, given, slots)) << "case " << n << ", " << slots;
            EXPECT_LE(error * 100, best * 106) << "case " << n << ", " << slots << " slots";
            ++problems;
            best_found += error == best ? 1 : 0;
        }
    }
    EXPECT_GE(best_found * 100, problems * 99) << best_found << " of " << problems;
}

// The colours a result may not hold: repeats and fixed colours.
void expect_useful(const std::vector<uint16_t> &chosen, const std::vector<uint16_t> &fixed) {
    std::vector<uint16_t> sorted = chosen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a repeat";
    for (const uint16_t c : chosen) {
        EXPECT_TRUE(c & 1u) << "not opaque: " << c;
        EXPECT_EQ(std::count(fixed.begin(), fixed.end(), c), 0) << "a fixed colour: " << c;
    }
}

// Many colours, as a recoloured kart gives them, and a palette of fixed ones.
struct big_case {
    std::vector<colour_count> colours;
    std::vector<uint16_t> fixed;
};

big_case make_big(uint32_t seed, size_t colours, size_t fixed) {
    std::mt19937 random(seed);
    big_case b;
    std::vector<bool> taken(1 << 16, false);
    while (b.colours.size() < colours) {
        // Clustered around a few hues, with a tail.
        const uint32_t hub = random() % 6;
        auto near = [&](uint32_t centre) {
            return std::clamp<int>(static_cast<int>(centre) + static_cast<int>(random() % 9) - 4, 0,
                                   31);
        };
        const uint32_t r = near(hub * 5 + 2), g = near(31 - hub * 5);
        const uint16_t c = opaque(r, g, near(hub * 3 + 8));
        if (!taken[c]) {
            taken[c] = true;
            b.colours.push_back({c, 1 + static_cast<uint32_t>(random() % 40)});
        }
    }
    while (b.fixed.size() < fixed) {
        const uint32_t r = random() % 32, g = random() % 32;
        b.fixed.push_back(opaque(r, g, random() % 32));
    }
    return b;
}

TEST(FitFreeColours, FillsEverySlotWithDistinctColoursThatAreNotFixed) {
    const big_case b = make_big(5, 900, 120);
    for (const size_t slots : {size_t{1}, size_t{7}, size_t{64}, size_t{191}}) {
        const std::vector<uint16_t> chosen = fit_free_colours(b.colours, b.fixed, slots);
        EXPECT_EQ(chosen.size(), slots);
        expect_useful(chosen, b.fixed);
    }
}

TEST(FitFreeColours, BeatsTheMostFrequentColours) {
    const big_case b = make_big(7, 2000, 64);
    const size_t slots = 40;
    std::vector<colour_count> by_count = b.colours;
    std::stable_sort(
        by_count.begin(), by_count.end(),
        [](const colour_count &x, const colour_count &y) { return x.count > y.count; });
    std::vector<uint16_t> frequent;
    for (size_t i = 0; i < slots; ++i)
        frequent.push_back(by_count[i].colour);
    const uint64_t fit = fit_error(b.colours, b.fixed, fit_free_colours(b.colours, b.fixed, slots));
    EXPECT_LT(fit, fit_error(b.colours, b.fixed, frequent) * 3 / 4);
}

TEST(FitFreeColours, FixedColoursCostNothingAndAreNeverChosen) {
    const std::vector<uint16_t> fixed = {opaque(1, 2, 3), opaque(30, 30, 30), opaque(9, 0, 9)};
    // Only fixed colours: nothing is needed.
    std::vector<colour_count> colours = {{fixed[0], 50}, {fixed[1], 7}};
    EXPECT_TRUE(fit_free_colours(colours, fixed, 4).empty());
    // Fewer needed colours than slots: exactly those, whatever the fixed
    // colours among them, and every pixel exact.
    colours.push_back({opaque(20, 0, 0), 1});
    colours.push_back({opaque(0, 20, 0), 2});
    const std::vector<uint16_t> chosen = fit_free_colours(colours, fixed, 4);
    EXPECT_EQ(chosen, (std::vector<uint16_t>{opaque(0, 20, 0), opaque(20, 0, 0)}));
    EXPECT_EQ(fit_error(colours, fixed, chosen), 0u);
    // More needed than slots: the heavy fixed colour does not pull a slot.
    colours.push_back({opaque(0, 0, 20), 3});
    const std::vector<uint16_t> two = fit_free_colours(colours, fixed, 2);
    EXPECT_EQ(two.size(), 2u);
    expect_useful(two, fixed);
}

TEST(FitFreeColours, EdgeCases) {
    const std::vector<colour_count> colours = {
        {opaque(3, 3, 3), 4}, {opaque(20, 5, 5), 2}, {opaque(5, 20, 5), 1}};
    const std::vector<uint16_t> fixed = {opaque(0, 0, 0)};
    EXPECT_TRUE(fit_free_colours(colours, fixed, 0).empty());
    EXPECT_TRUE(fit_free_colours({}, fixed, 5).empty());
    EXPECT_TRUE(fit_free_colours({}, {}, 5).empty());
    // No fixed colours at all.
    const std::vector<uint16_t> alone = fit_free_colours(colours, {}, 2);
    EXPECT_EQ(alone.size(), 2u);
    expect_useful(alone, {});
    // Transparent values (in either list) are not the opaque colours matched.
    const std::vector<colour_count> with_clear = {{kTransparentOwnColour, 900},
                                                  {opaque(20, 5, 5), 2}};
    EXPECT_EQ(fit_free_colours(with_clear, fixed, 3), (std::vector<uint16_t>{opaque(20, 5, 5)}));
    const std::vector<uint16_t> clear_fixed = {static_cast<uint16_t>(opaque(20, 5, 5) & ~1u)};
    EXPECT_EQ(fit_free_colours(with_clear, clear_fixed, 1),
              (std::vector<uint16_t>{opaque(20, 5, 5)}));
}

TEST(FitFreeColours, DependsOnTheCountsAloneNotTheirOrder) {
    const big_case b = make_big(11, 3000, 150);
    const std::vector<uint16_t> first = fit_free_colours(b.colours, b.fixed, 50);
    EXPECT_EQ(fit_free_colours(b.colours, b.fixed, 50), first);

    std::vector<colour_count> shuffled = b.colours;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    // One colour's count split over two entries.
    const colour_count split = shuffled.back();
    shuffled.back().count = 1;
    if (split.count > 1)
        shuffled.push_back({split.colour, split.count - 1});
    std::vector<uint16_t> fixed = b.fixed;
    std::reverse(fixed.begin(), fixed.end());
    EXPECT_EQ(fit_free_colours(shuffled, fixed, 50), first);
}

}  // namespace
