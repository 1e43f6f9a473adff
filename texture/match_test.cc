/*
 * Checks how rgba_to_ci8 maps RGBA pixels to palette indices in three ways: against results worked
 * out by hand, by decoding its output again with ci8_to_rgba, and against a plain reference
 * implementation. The helpers build palettes as big-endian 16-bit texels, either filled with one
 * value and a few chosen entries or drawn at random. The hand-worked table also checks the
 * reference's indices, and the random tests then use that reference as their judge. The generators
 * have fixed seeds and are passed by reference, so adding or removing a draw changes the palettes
 * and pixels that come after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "texture/testing/ci_match_reference.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::ci_match_result;
using rivtex::testing::reference_entry_colour;
using rivtex::testing::reference_rgba_to_ci8;

// Buffers from ci8_to_rgba are released with std::free, so the unique_ptr needs this deleter in
// place of its default delete.
struct pixel_free {
    void operator()(void *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, pixel_free>;

constexpr bool kOpaque = true;
constexpr bool kClear = false;

// Packs red into bits 11 to 15, green into 6 to 10, blue into 1 to 5 and opacity into bit 0. The
// channels are not masked, so each must be 0 to 31 or it spills into its neighbour. Opaque red is
// 31 << 11 | 1 = 0xF801, and its transparent twin is 0xF800.
uint16_t texel(unsigned r5, unsigned g5, unsigned b5, bool opaque) {
    return static_cast<uint16_t>(r5 << 11 | g5 << 6 | b5 << 1 | (opaque ? 1 : 0));
}

// Stores the high byte first whatever the host's byte order, so 0xF801 becomes F8 then 01. The
// index is not checked and must be 0 to 255.
void set_entry(ci_palette *palette, int n, uint16_t value) {
    palette->texels[2 * n] = static_cast<uint8_t>(value >> 8);
    palette->texels[2 * n + 1] = static_cast<uint8_t>(value);
}

struct entry {
    int index;
    uint16_t texel;
};

// Fills the whole palette before placing the listed entries, so no texel is left unset and a
// listed entry replaces the fill. If an index is listed twice, the later one wins.
ci_palette palette_of(uint16_t fill, const std::vector<entry> &entries) {
    ci_palette palette;
    for (int n = 0; n < 256; ++n)
        set_entry(&palette, n, fill);
    for (const entry &e : entries)
        set_entry(&palette, e.index, e.texel);
    return palette;
}

// These constants must stay above the palettes: objects in one source file are initialised from
// top to bottom, and the palettes read them while being built.
const uint16_t kBlack = texel(0, 0, 0, kOpaque);
const uint16_t kRed = texel(31, 0, 0, kOpaque);
const uint16_t kGreen = texel(0, 31, 0, kOpaque);

// Opaque black everywhere; opaque red at 10, 20 and 30, opaque green at 80;
// transparent red at 40, blue at 50 and 60, cyan at 70.
const ci_palette kMixed = palette_of(kBlack, {{10, kRed},
                                              {20, kRed},
                                              {30, kRed},
                                              {80, kGreen},
                                              {40, texel(31, 0, 0, kClear)},
                                              {50, texel(0, 0, 31, kClear)},
                                              {60, texel(0, 0, 31, kClear)},
                                              {70, texel(0, 31, 31, kClear)}});
// This palette and the next each lack one kind of entry, transparent here and opaque there, to
// reach the fallback where a pixel has no entry of its own opacity.
const ci_palette kAllOpaque = palette_of(kBlack, {{10, kRed}});
const ci_palette kAllClear = palette_of(texel(0, 0, 0, kClear), {{10, texel(31, 0, 0, kClear)}});

// Lies outside the index range 0 to 255, so it cannot be confused with a real preference; the loop
// turns it into a null pointer.
constexpr int kNoPrefer = -1;

// One pixel with the result expected for it. The palette is held by pointer, so it must outlive
// the table.
struct pixel_case {
    const char *what;
    const ci_palette *palette;
    rgba_pixel pixel;
    int prefer;
    uint8_t index;
    // False also when the colour is equal but the opacity is not, so an inexact result can have an
    // error of 0.
    bool exact;
    // Squared RGB distance to the chosen entry, with alpha left out. It is 0 for a transparent
    // pixel that gets a transparent entry, however far apart their colours are.
    uint32_t error;
};

// A preferred entry wins for an opaque pixel only if it is opaque and has the same colour, but for
// a transparent pixel if it is transparent at all. Otherwise the lowest index of the nearest
// colour with the pixel's opacity is taken, and entries of the other opacity count only when the
// palette has none of that kind.
TEST(RgbaToCi8, EachPixelTakesTheEntryTheRuleNames) {
    // The errors can be checked by hand. {250, 5, 5} against red is 25 + 25 + 25 = 75. {128, 128,
    // 0} is 127² + 128² = 32513 from both red and green but 32768 from black, so the tie goes to
    // 10 over 80. {0, 255, 255, 200} may not use the transparent cyan, and green is off by 255² =
    // 65025. In the all-clear palette, 200 against 255 gives 55² = 3025.
    const pixel_case cases[] = {
        {"duplicate colour, prefer one of them", &kMixed, {255, 0, 0, 255}, 20, 20, true, 0},
        {"duplicate colour, prefer the last", &kMixed, {255, 0, 0, 255}, 30, 30, true, 0},
        {"duplicate colour, prefer another colour", &kMixed, {255, 0, 0, 255}, 5, 10, true, 0},
        {"duplicate colour, prefer a transparent twin", &kMixed, {255, 0, 0, 255}, 40, 10, true, 0},
        {"duplicate colour, no prefer", &kMixed, {255, 0, 0, 255}, kNoPrefer, 10, true, 0},
        {"alpha 128 is opaque", &kMixed, {255, 0, 0, 128}, kNoPrefer, 10, true, 0},
        {"alpha 127 is transparent", &kMixed, {255, 0, 0, 127}, kNoPrefer, 40, true, 0},
        {"transparent, prefer a transparent other colour",
         &kMixed,
         {0, 0, 255, 0},
         70,
         70,
         true,
         0},
        {"transparent, prefer an opaque entry", &kMixed, {0, 0, 255, 0}, 5, 50, true, 0},
        {"transparent, lowest of its colour", &kMixed, {0, 0, 255, 0}, kNoPrefer, 50, true, 0},
        {"transparent, nearest transparent", &kMixed, {10, 200, 190, 3}, kNoPrefer, 70, true, 0},
        {"transparent, nearest tie to the lowest",
         &kMixed,
         {128, 0, 128, 0},
         kNoPrefer,
         40,
         true,
         0},
        {"transparent, only an opaque entry has its colour",
         &kMixed,
         {0, 0, 0, 0},
         kNoPrefer,
         40,
         true,
         0},
        {"opaque, nearest", &kMixed, {250, 5, 5, 255}, kNoPrefer, 10, false, 75},
        {"opaque, nearest ignores prefer", &kMixed, {250, 5, 5, 255}, 20, 10, false, 75},
        {"opaque, no decoded channel value", &kMixed, {254, 0, 0, 255}, kNoPrefer, 10, false, 1},
        {"opaque, nearest tie to the lowest",
         &kMixed,
         {128, 128, 0, 255},
         kNoPrefer,
         10,
         false,
         32513},
        {"opaque, only a transparent entry has its colour",
         &kMixed,
         {0, 255, 255, 200},
         kNoPrefer,
         80,
         false,
         65025},
        {"no transparent entry, same colour", &kAllOpaque, {255, 0, 0, 0}, kNoPrefer, 10, false, 0},
        {"no transparent entry, prefer ignored", &kAllOpaque, {250, 0, 0, 10}, 0, 10, false, 25},
        {"no transparent entry, opaque as usual", &kAllOpaque, {0, 0, 0, 255}, 10, 0, true, 0},
        {"no opaque entry, same colour", &kAllClear, {255, 0, 0, 255}, kNoPrefer, 10, false, 0},
        {"no opaque entry, prefer ignored", &kAllClear, {200, 0, 0, 255}, 0, 10, false, 3025},
        {"no opaque entry, transparent as usual",
         &kAllClear,
         {0, 0, 255, 0},
         kNoPrefer,
         0,
         true,
         0},
    };
    for (const pixel_case &c : cases) {
        // For kNoPrefer this wraps to 255, which does no harm because a null pointer is passed
        // instead.
        const uint8_t prefer = static_cast<uint8_t>(c.prefer);
        // No case expects 0xEE, so an index that was never written fails the comparison.
        uint8_t index = 0xEE;
        ci_match match;
        // An ASSERT, because match has no initial values and may be read only after the call
        // succeeded.
        ASSERT_EQ(rgba_to_ci8(&c.pixel, c.palette, 1, 1, c.prefer == kNoPrefer ? nullptr : &prefer,
                              &index, &match),
                  0)
            << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(match.exact, c.exact ? 1u : 0u) << c.what;
        EXPECT_EQ(match.inexact, c.exact ? 0u : 1u) << c.what;
        EXPECT_EQ(match.max_error, c.error) << c.what;
        // With a single pixel, the first inexact one can only be at (0, 0); -1 means there was
        // none.
        EXPECT_EQ(match.first_x, c.exact ? -1 : 0) << c.what;
        EXPECT_EQ(match.first_y, c.exact ? -1 : 0) << c.what;

        // Holding the reference to the same table keeps it from sharing a mistake with the
        // function in the random tests, at least in these cases.
        const ci_match_result reference = reference_rgba_to_ci8(
            &c.pixel, *c.palette, 1, 1, c.prefer == kNoPrefer ? nullptr : &prefer);
        EXPECT_EQ(reference.indices[0], c.index) << "reference: " << c.what;
    }
}

TEST(RgbaToCi8, CountsTheImageAndFindsItsFirstInexactPixel) {
    // 4 x 3; inexact at (2, 1), error 75, and (1, 2), error 1.
    std::vector<rgba_pixel> pixels(12, rgba_pixel{255, 0, 0, 255});
    // Pixels are stored row by row, at y * width + x, so (2, 1) is element 6 and (1, 2) is element
    // 9.
    pixels[1 * 4 + 2] = {250, 5, 5, 255};
    pixels[2 * 4 + 1] = {254, 0, 0, 255};
    // A transparent pixel among the opaque ones, which counts as exact and takes entry 50, the
    // lowest transparent blue.
    pixels[0] = {0, 0, 255, 0};
    std::vector<uint8_t> indices(12, 0xEE);
    ci_match match;
    ASSERT_EQ(rgba_to_ci8(pixels.data(), &kMixed, 4, 3, nullptr, indices.data(), &match), 0);
    // Nine opaque reds and the transparent blue.
    EXPECT_EQ(match.exact, 10u);
    EXPECT_EQ(match.inexact, 2u);
    EXPECT_EQ(match.max_error, 75u);
    // The later inexact pixel must not replace this position.
    EXPECT_EQ(match.first_x, 2);
    EXPECT_EQ(match.first_y, 1);
    // Both inexact pixels are still nearest to red at 10, so only element 0 differs.
    std::vector<uint8_t> expected(12, 10);
    expected[0] = 50;
    EXPECT_EQ(indices, expected);

    // Without a match record, the same indices.
    std::vector<uint8_t> again(12, 0xEE);
    ASSERT_EQ(rgba_to_ci8(pixels.data(), &kMixed, 4, 3, nullptr, again.data(), nullptr), 0);
    EXPECT_EQ(again, expected);

    // All exact: no error, no first pixel.
    ASSERT_EQ(rgba_to_ci8(pixels.data(), &kMixed, 2, 1, nullptr, indices.data(), &match), 0);
    // The same record held 10 and 2 from the first call, so the counts must be started afresh and
    // not added to.
    EXPECT_EQ(match.exact, 2u);
    EXPECT_EQ(match.inexact, 0u);
    EXPECT_EQ(match.max_error, 0u);
    EXPECT_EQ(match.first_x, -1);
    EXPECT_EQ(match.first_y, -1);
}

TEST(RgbaToCi8, RefusedSizesWriteNothing) {
    struct size_case {
        int32_t width, height;
    };
    // Both the input and the output hold a single pixel, so a call that went ahead with one of
    // these large sizes would run past them.
    const rgba_pixel pixel = {1, 2, 3, 4};
    // INT32_MIN by 0 has a product of zero and must still be refused for its negative width. 65536
    // x 16384 is 2^30 pixels, which fits in int32_t, so a check for overflow of the count alone
    // would let it through.
    for (const size_case &c : {size_case{-1, 1}, size_case{1, -1}, size_case{INT32_MIN, 0},
                               size_case{65536, 16384}, size_case{INT32_MAX, INT32_MAX}}) {
        uint8_t index = 0xEE;
        // Sevens stand for an untouched record, so a refusal that cleared it would show.
        ci_match match = {7, 7, 7, 7, 7};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(rgba_to_ci8(&pixel, &kMixed, c.width, c.height, nullptr, &index, &match), -1);
        // The whole of stderr is compared, so additional output fails as well as different
        // wording.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error invalid image size " +
                                                                std::to_string(c.width) + " x " +
                                                                std::to_string(c.height) + "\n");
        EXPECT_EQ(index, 0xEE);
        EXPECT_EQ(match.exact, 7u);
        EXPECT_EQ(match.first_y, 7);
    }
    // Zero pixels: a result with nothing counted, and not a byte written.
    for (const size_case &c : {size_case{0, 5}, size_case{5, 0}, size_case{0, 0}}) {
        uint8_t index = 0xEE;
        // Starts from the same sevens as above, but here the call succeeds and must overwrite
        // them.
        ci_match match = {7, 7, 7, 7, 7};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(rgba_to_ci8(&pixel, &kMixed, c.width, c.height, nullptr, &index, &match), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(index, 0xEE);
        EXPECT_EQ(match.exact, 0u);
        EXPECT_EQ(match.inexact, 0u);
        EXPECT_EQ(match.max_error, 0u);
        EXPECT_EQ(match.first_x, -1);
        EXPECT_EQ(match.first_y, -1);
    }
}

// Shuffles the 65536 possible texels and takes entries from the front. If distinct, the first 256
// are used once each and distinct_texels is ignored; otherwise each entry is drawn from the first
// distinct_texels values, which must be 1 to 65536. With 3, the 256 entries share at most three
// values.
ci_palette random_palette(std::mt19937 &random, bool distinct, int distinct_texels) {
    std::vector<uint16_t> texels(65536);
    // The counter is an int because a uint16_t would wrap to 0 before reaching 65536 and the loop
    // would not end.
    for (int v = 0; v < 65536; ++v)
        texels[v] = static_cast<uint16_t>(v);
    std::shuffle(texels.begin(), texels.end(), random);
    ci_palette palette;
    for (int n = 0; n < 256; ++n) {
        set_entry(&palette, n, distinct ? texels[n] : texels[random() % distinct_texels]);
    }
    return palette;
}

TEST(RgbaToCi8, DecodedImagesMapBackToTheirIndices) {
    std::mt19937 random(5);
    // Every entry distinct: each decoded entry comes back as itself.
    const ci_palette distinct = random_palette(random, true, 256);
    // Holds each index once, laid out as a 16 x 16 image, so one call covers the whole palette.
    std::vector<uint8_t> all(256);
    for (int n = 0; n < 256; ++n)
        all[n] = static_cast<uint8_t>(n);
    rgba_ptr decoded(ci8_to_rgba(all.data(), &distinct, 16, 16, 16));
    ASSERT_TRUE(decoded);
    std::vector<uint8_t> back(256, 0);
    ci_match match;
    ASSERT_EQ(rgba_to_ci8(decoded.get(), &distinct, 16, 16, nullptr, back.data(), &match), 0);
    // Holds without a preference because two entries can share a colour only if one is opaque and
    // the other transparent, and the decoded alpha tells them apart.
    EXPECT_EQ(back, all);
    EXPECT_EQ(match.exact, 256u);

    // Many duplicates: the original indices as preference come back as they
    // were; without them, indices of the same colours.
    for (const int texels : {3, 40, 200}) {
        // Even 200 values cannot fill 256 entries without repeats, so duplicates are certain in
        // all three rounds.
        const ci_palette palette = random_palette(random, false, texels);
        std::vector<uint8_t> indices(64 * 64);
        for (uint8_t &index : indices)
            index = static_cast<uint8_t>(random());
        rgba_ptr pixels(ci8_to_rgba(indices.data(), &palette, 64, 64, 16));
        ASSERT_TRUE(pixels);
        std::vector<uint8_t> kept(indices.size(), 0);
        // The original indices serve as the preference, and each names an entry that matches its
        // pixel, so none may be replaced by a lower duplicate.
        ASSERT_EQ(rgba_to_ci8(pixels.get(), &palette, 64, 64, indices.data(), kept.data(), &match),
                  0);
        EXPECT_EQ(kept, indices);
        EXPECT_EQ(match.exact, 4096u);

        // These indices may rightly differ from the originals, so they are decoded again and the
        // pixels compared instead.
        std::vector<uint8_t> lowest(indices.size(), 0);
        ASSERT_EQ(rgba_to_ci8(pixels.get(), &palette, 64, 64, nullptr, lowest.data(), &match), 0);
        EXPECT_EQ(match.exact, 4096u);
        rgba_ptr again(ci8_to_rgba(lowest.data(), &palette, 64, 64, 16));
        ASSERT_TRUE(again);
        EXPECT_EQ(std::memcmp(again.get(), pixels.get(), 4096 * sizeof(rgba_pixel)), 0);
    }
}

// Pixels near and far from the entries, of every alpha, so that every branch
// of the rule and the nearest search's memory (more colours than it holds)
// are exercised; the plain reference decides.
TEST(RgbaToCi8, AgreesWithThePlainRuleOnRandomImages) {
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        // Rounds 0, 3, 6 and 9 use distinct entries; the others draw from 21 values in round 1 up
        // to 221 in round 11.
        const ci_palette palette = random_palette(random, round % 3 == 0, 1 + round * 20);
        std::vector<uint8_t> indices(64 * 64), prefer(64 * 64);
        for (size_t k = 0; k < indices.size(); ++k) {
            indices[k] = static_cast<uint8_t>(random());
            prefer[k] = static_cast<uint8_t>(random());
        }
        rgba_ptr decoded(ci8_to_rgba(indices.data(), &palette, 64, 64, 16));
        ASSERT_TRUE(decoded);
        // A copy, so the pixels can be altered while the decoded image stays owned by its pointer.
        std::vector<rgba_pixel> pixels(decoded.get(), decoded.get() + 4096);
        for (rgba_pixel &p : pixels) {
            // About a quarter of the pixels stay as decoded, a quarter are changed slightly and
            // half become random.
            switch (random() % 4) {
                case 0:
                    break;
                case 1:
                    // Changes at most the two lowest bits, so red moves by no more than 3 and
                    // sometimes not at all. The new alpha can put the pixel on the other side of
                    // the opacity limit.
                    p.red = static_cast<uint8_t>(p.red ^ (random() % 4));
                    p.alpha = static_cast<uint8_t>(random());
                    break;
                default:
                    p = rgba_pixel{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                   static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
                    break;
            }
        }
        // The same pixels are run both ways, so the two results can differ only through the
        // preference.
        for (const bool with_prefer : {false, true}) {
            const uint8_t *wanted = with_prefer ? prefer.data() : nullptr;
            std::vector<uint8_t> got(4096, 0);
            ci_match match;
            ASSERT_EQ(rgba_to_ci8(pixels.data(), &palette, 64, 64, wanted, got.data(), &match), 0);
            const ci_match_result expected =
                reference_rgba_to_ci8(pixels.data(), palette, 64, 64, wanted);
            EXPECT_EQ(got, expected.indices) << "round " << round;
            EXPECT_EQ(match.exact, expected.match.exact);
            EXPECT_EQ(match.inexact, expected.match.inexact);
            EXPECT_EQ(match.max_error, expected.match.max_error);
            EXPECT_EQ(match.first_x, expected.match.first_x);
            EXPECT_EQ(match.first_y, expected.match.first_y);
        }
    }
}

// Hundreds of palettes one after the other on one thread, more than the
// colour table's stamps tell apart, on images of runs of one colour whose
// preferred entries change inside the runs.
TEST(RgbaToCi8, ManyPalettesInTurnAndRunsOfOneColour) {
    std::mt19937 random(12);
    for (int round = 0; round < 300; ++round) {
        // Even rounds have distinct entries, and odd ones draw from 2 to 40 values, so a random
        // preference often names a duplicate of the pixel's own colour.
        const ci_palette palette = random_palette(random, round % 2 == 0, 1 + round % 40);
        std::vector<rgba_pixel> pixels(16 * 16);
        std::vector<uint8_t> prefer(pixels.size());
        for (size_t k = 0; k < pixels.size(); ++k) {
            // The first pixel has none before it to repeat, so it must start a run. A new run then
            // begins with a chance of one in six, which makes runs about six pixels long.
            if (k == 0 || random() % 6 == 0) {
                const uint8_t entry = static_cast<uint8_t>(random());
                // Taken from the palette, so a run has an exact match unless the alpha drawn next
                // changes its opacity.
                pixels[k] = reference_entry_colour(palette, entry);
                if (random() % 3 == 0)
                    pixels[k].alpha = static_cast<uint8_t>(random());
            } else {
                pixels[k] = pixels[k - 1];
            }
            // Drawn for each pixel and not for each run, so an answer remembered from the previous
            // pixel is wrong if the preference is not looked at again.
            prefer[k] = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> got(pixels.size(), 0);
        ci_match match;
        ASSERT_EQ(rgba_to_ci8(pixels.data(), &palette, 16, 16, prefer.data(), got.data(), &match),
                  0);
        const ci_match_result expected =
            reference_rgba_to_ci8(pixels.data(), palette, 16, 16, prefer.data());
        // Stops at the first round that differs, and the message gives its number.
        ASSERT_EQ(got, expected.indices) << "round " << round;
        ASSERT_EQ(match.inexact, expected.match.inexact) << "round " << round;
        ASSERT_EQ(match.max_error, expected.match.max_error) << "round " << round;
    }
}

}  // namespace
