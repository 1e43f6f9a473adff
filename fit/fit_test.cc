/*
 * Tests the fitting functions and fit_measure through the public header, on seeded images. A
 * generator builds an Image, input_of pairs it with a budget, run calls the function under test,
 * and expect_sound inflates the block and recomputes the error. Colour distance and the greedy
 * parse are written out again here, so that a slip in the library shows as a disagreement. A
 * fit_input only points into its Image, which must outlive it and keep its vectors in place.
 */
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "rom/testing/sample_rom.h"

namespace {

constexpr int kSide = 64;

// Widens five bits to eight, rounding down: 16 gives 4080 / 31 = 131.
uint32_t channel(uint16_t colour, int shift) {
    return (colour >> shift & 31u) * 255 / 31;
}

// Ignores the alpha bit, so callers compare kinds first.
uint32_t distance(uint16_t a, uint16_t b) {
    uint32_t sum = 0;
    for (int shift : {11, 6, 1}) {
        const int d = static_cast<int>(channel(a, shift)) - static_cast<int>(channel(b, shift));
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

// The masks let raw random numbers through without one channel spilling into the next.
uint16_t rgba(uint32_t r, uint32_t g, uint32_t b, bool opaque = true) {
    return static_cast<uint16_t>((r & 31) << 11 | (g & 31) << 6 | (b & 31) << 1 | opaque);
}

// A palette with two transparent entries of different colours and, at 200
// to 219, copies of the colours at 2 to 21.
std::vector<uint16_t> make_palette(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> entries(256);
    entries[0] = rgba(0, 0, 0, false);
    entries[1] = rgba(1, 2, 1, false);
    for (int e = 2; e < 256; ++e)
        entries[e] = rgba(random(), random(), random());
    for (int e = 200; e < 220; ++e)
        entries[e] = entries[e - 198];
    return entries;
}

// An image: own colours and the nearest entries of their kind.
struct Image {
    std::vector<uint16_t> entries, own;
    std::vector<uint8_t> matched;

    // The strict comparison lets the lowest entry win a tie, so a copy at 200 to 219 is never
    // picked over its twin at 2 to 21. Transparent entries all score 0, so a transparent pixel
    // takes the first of them.
    void match() {
        matched.resize(own.size());
        for (size_t i = 0; i < own.size(); ++i) {
            uint32_t best = UINT32_MAX;
            for (int e = 0; e < 256; ++e) {
                if ((entries[e] & 1) != (own[i] & 1))
                    continue;
                const uint32_t d = (own[i] & 1) ? distance(own[i], entries[e]) : 0;
                if (d < best) {
                    best = d;
                    matched[i] = static_cast<uint8_t>(e);
                }
            }
        }
    }
};

Image gradient(uint32_t seed) {
    Image image{make_palette(seed), {}, {}};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x)
            image.own.push_back(rgba(x / 2, y / 2, (x + y) / 4));
    }
    image.match();
    return image;
}

// A flat ground with a noisy patch, transparent at the border.
Image decal(uint32_t seed) {
    Image image{make_palette(seed), {}, {}};
    std::mt19937 random(seed);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const bool border = x < 2 || y < 2 || x >= kSide - 2;
            const bool patch = x >= 20 && x < 40 && y >= 24 && y < 40;
            image.own.push_back(border  ? rgba(0, 0, 0, false)
                                : patch ? rgba(random(), random(), 20)
                                        : rgba(10, 12, 14));
        }
    }
    image.match();
    return image;
}

// 1500 pixels, so a count other than a full texture is tested too, with at most 8 * 8 = 64 opaque
// colours.
Image noise(uint32_t seed) {
    Image image{make_palette(seed), {}, {}};
    std::mt19937 random(seed);
    for (int i = 0; i < 1500; ++i)
        image.own.push_back(random() % 7 == 0 ? rgba(0, 0, 0, false)
                                              : rgba(random() % 8 + 8, random() % 8, 12));
    image.match();
    return image;
}

// The colours of 2 to 21 in stripes, each pixel taking either of the two
// entries of its colour at random.
Image duplicated(uint32_t seed) {
    Image image{make_palette(seed), {}, {}};
    std::mt19937 random(seed);
    for (int i = 0; i < kSide * kSide; ++i) {
        const int e = 2 + (i / 37) % 20;
        image.own.push_back(image.entries[e]);
        // Filled by hand, because match() would give each colour its lowest entry and the random
        // mixture would be gone. The error is 0 either way.
        image.matched.push_back(static_cast<uint8_t>(random() % 2 ? e : e + 198));
    }
    return image;
}

int32_t smallest(const std::vector<uint8_t> &indices) {
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(indices.size()));
    return mio0_compress_smallest(indices.data(), static_cast<int32_t>(indices.size()),
                                  block.data());
}

// length is the function's return value, so it may be negative; only the first length bytes of
// block are the result.
struct Fitted {
    int32_t length;
    std::vector<uint8_t> indices, block;
};

using FitFunction = int32_t (*)(const fit_input *, uint8_t *, uint8_t *);

Fitted run(FitFunction function, const fit_input &input) {
    Fitted out{0, std::vector<uint8_t>(static_cast<size_t>(input.count)),
               std::vector<uint8_t>(MIO0_MAX_BLOCK_SIZE(static_cast<size_t>(input.count)))};
    out.length = function(&input, out.indices.data(), out.block.data());
    return out;
}

// The fields go by position; own and entries have the same type, so swapping them would still
// compile.
fit_input input_of(const Image &image, int32_t budget) {
    return {image.matched.data(), image.own.data(), image.entries.data(),
            static_cast<int32_t>(image.own.size()), budget};
}

uint64_t error_of(const Image &image, const std::vector<uint8_t> &indices) {
    uint64_t error = 0;
    for (size_t i = 0; i < indices.size(); ++i)
        error += (image.own[i] & 1) ? distance(image.own[i], image.entries[indices[i]]) : 0;
    return error;
}

// What every result that fits must be: a block within the budget that
// inflates to its indices, no pixel of another kind, the error measured.
void expect_sound(const Image &image, int32_t budget, const Fitted &fitted) {
    // Leaves this function when nothing was fitted: a length of -1 cast to unsigned would send the
    // inflater far past the block.
    ASSERT_GT(fitted.length, 0);
    EXPECT_LE(fitted.length, budget);
    std::vector<uint8_t> inflated(image.own.size());
    uint32_t length = 0;
    ASSERT_EQ(mio0_inflate(fitted.block.data(), static_cast<uint32_t>(fitted.length),
                           inflated.data(), &length),
              static_cast<int32_t>(inflated.size()));
    EXPECT_EQ(length, static_cast<uint32_t>(fitted.length));
    EXPECT_EQ(inflated, fitted.indices);
    // Checked apart from the error, because error_of counts 0 for a transparent pixel even under
    // an opaque entry.
    for (size_t i = 0; i < image.own.size(); ++i)
        ASSERT_EQ(image.entries[fitted.indices[i]] & 1, image.own[i] & 1) << "pixel " << i;
    fit_input input = input_of(image, budget);
    fit_stats stats;
    fit_measure(&input, fitted.indices.data(), &stats);
    EXPECT_EQ(stats.error, error_of(image, fitted.indices));
}

// The sample's kart in its character's colours (192 entries and the
// wheels' 64), edited: a decal, a stroke of text or a lightness gradient.
Image sample_kart(uint32_t seed, int edit) {
    std::vector<uint8_t> bytes = rivtex::sample::character_palette(static_cast<int>(seed % 8));
    const std::vector<uint8_t> wheel = rivtex::sample::wheel_palette();
    bytes.insert(bytes.end(), wheel.begin(), wheel.end());
    Image image;
    for (size_t e = 0; e < 256; ++e)
        image.entries.push_back(static_cast<uint16_t>(bytes[2 * e] << 8 | bytes[2 * e + 1]));
    const std::vector<uint8_t> kart = rivtex::sample::draw_kart(seed);
    for (int i = 0; i < kSide * kSide; ++i) {
        uint16_t colour = image.entries[kart[static_cast<size_t>(i)]];
        const int x = i % kSide, y = i / kSide;
        // Each edit skips transparent pixels. The decal alternates two palette entries: x = 24, y
        // = 30 gives 12 + 30 = 42, which is even, so entry 150.
        if ((colour & 1) && edit == 0 && x >= 24 && x < 40 && y >= 30 && y < 40)
            colour = image.entries[(x / 2 + y) % 2 ? 10 : 150];
        // Two of every five neighbours in a row turn white: at y = 20, x = 10 gives 130 % 5 = 0
        // and is painted, x = 11 gives 2 and is not.
        if ((colour & 1) && edit == 1 && y >= 20 && y < 25 && x >= 10 && x < 54 &&
            (x * 7 + y * 3) % 5 < 2)
            colour = rgba(31, 31, 31);
        if ((colour & 1) && edit == 2) {
            // The factor scale / 26 grows from 20 / 26 at x = 0 through 1 at x = 32 to 31 / 26 at
            // x = 63.
            const uint32_t scale = 20 + static_cast<uint32_t>(x) * 12 / kSide;
            colour = rgba(channel(colour, 11) * 31 / 255 * scale / 26,
                          channel(colour, 6) * 31 / 255 * scale / 26,
                          channel(colour, 1) * 31 / 255 * scale / 26);
        }
        image.own.push_back(colour);
    }
    image.match();
    return image;
}

// A room of 0.9 turns a smallest block of 1000 bytes into a budget of 900; above 1 the matched
// image fits unchanged.
struct Case {
    std::string name;
    std::function<Image(uint32_t)> make;
    double room;  // the budget against the matched image's smallest block
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class FitCases : public ::testing::TestWithParam<Case> {};

// Every function on every fixture: sound results, the same bytes twice.
TEST_P(FitCases, FitsSoundlyAndDeterministically) {
    const Image image = GetParam().make(7);
    const auto budget = static_cast<int32_t>(smallest(image.matched) * GetParam().room);
    const fit_input input = input_of(image, budget);
    for (FitFunction function : {fit_equal_colours, fit_baseline, fit_indices}) {
        const Fitted fitted = run(function, input);
        // Exchanges alone cannot reach every budget, so -1 is accepted here. The other two
        // functions must fit, and -2 fails for all three.
        if (fitted.length == -1 && function == fit_equal_colours)
            continue;
        expect_sound(image, budget, fitted);
        const Fitted again = run(function, input);
        EXPECT_EQ(again.indices, fitted.indices);
        EXPECT_EQ(std::vector<uint8_t>(again.block.begin(), again.block.begin() + again.length),
                  std::vector<uint8_t>(fitted.block.begin(), fitted.block.begin() + fitted.length));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FitCases,
    ::testing::Values(Case{"gradient_far_over", gradient, 0.6},
                      Case{"gradient_near", gradient, 0.97}, Case{"decal", decal, 0.85},
                      Case{"noise", noise, 0.9}, Case{"noise_far_over", noise, 0.5},
                      Case{"duplicated", duplicated, 0.9}, Case{"already_fits", gradient, 1.2},
                      Case{"kart_decal", [](uint32_t s) { return sample_kart(s, 0); }, 0.8}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// edit selects the change in sample_kart and also indexes the names in kart_case_name, so the two
// must keep one order. With over at 0.2, a smallest block of 1200 bytes gets a budget of 1200 /
// 1.2 = 1000.
struct KartCase {
    uint32_t seed;
    int edit;
    double over;
};

void PrintTo(const KartCase &c, std::ostream *os) {
    *os << "kart " << c.seed << ", edit " << c.edit << ", " << c.over * 100 << " % over";
}

// KartCase{1, 0, 0.05} becomes kart1_decal_5_percent_over. Adding 0.5 rounds, where the cast alone
// could lose a percent to a product just below it.
std::string kart_case_name(const ::testing::TestParamInfo<KartCase> &info) {
    static const char *const edits[] = {"decal", "text", "lighting"};
    return "kart" + std::to_string(info.param.seed) + "_" + edits[info.param.edit] + "_" +
           std::to_string(static_cast<int>(info.param.over * 100 + 0.5)) + "_percent_over";
}

class FitAgainstBaseline : public ::testing::TestWithParam<KartCase> {};

// On textures like the sample's the fit is never worse than the baseline,
// and fits whenever it fits.
TEST_P(FitAgainstBaseline, HasNoMoreErrorOnSampleTextures) {
    const Image image = sample_kart(GetParam().seed, GetParam().edit);
    const auto budget = static_cast<int32_t>(smallest(image.matched) / (1 + GetParam().over));
    const fit_input input = input_of(image, budget);
    const Fitted baseline = run(fit_baseline, input);
    const Fitted fitted = run(fit_indices, input);
    ASSERT_GT(baseline.length, 0);
    expect_sound(image, budget, fitted);
    EXPECT_LE(error_of(image, fitted.indices), error_of(image, baseline.indices));
}

INSTANTIATE_TEST_SUITE_P(Karts, FitAgainstBaseline,
                         ::testing::Values(KartCase{1, 0, 0.05}, KartCase{2, 1, 0.2},
                                           KartCase{3, 2, 0.1}, KartCase{4, 0, 0.4},
                                           KartCase{5, 2, 0.3}, KartCase{6, 1, 0.02}),
                         kart_case_name);

// Images larger than a texture, as the header allows.
TEST(FitIndices, FitsALargeImageSoundly) {
    // Four more parts of 16384 pixels bring the count to 69632, past what 16 bits hold. Green
    // shifts by one from part to part, so they are alike but not equal.
    Image image = gradient(8);
    for (int copy = 0; copy < 4; ++copy) {
        for (int i = 0; i < kSide * kSide * 4; ++i)
            image.own.push_back(rgba(i % 61 / 2, (i / 64 + copy) % 32, i % 7));
    }
    image.match();
    const auto budget = static_cast<int32_t>(smallest(image.matched) * 0.9);
    expect_sound(image, budget, run(fit_indices, input_of(image, budget)));
}

TEST(FitEqualColours, FitsByExchangingEqualColoursAloneAndDumpsTheSame) {
    const Image image = duplicated(3);
    fit_input input = input_of(image, 0);
    // One byte less than the matched indices need, so they cannot pass as they are.
    input.budget = smallest(image.matched) - 1;
    const Fitted equal = run(fit_equal_colours, input);
    expect_sound(image, input.budget, equal);
    for (size_t i = 0; i < image.own.size(); ++i)
        ASSERT_EQ(image.entries[equal.indices[i]], image.entries[image.matched[i]]) << i;

    // fit_indices considers the exchange first and, as its error is 0, keeps it without searching.
    const Fitted fitted = run(fit_indices, input);
    fit_stats stats;
    fit_measure(&input, fitted.indices.data(), &stats);
    EXPECT_EQ(stats.error, 0u);
    EXPECT_EQ(stats.changed, 0u);
}

TEST(FitEqualColours, CannotFitWhatOnlyAChangeOfColourWouldFit) {
    // match() already gave each pixel the first entry of its colour, the same one the exchange
    // picks, so the exchange changes nothing and the block stays 40 bytes over.
    const Image image = gradient(5);
    const fit_input input = input_of(image, smallest(image.matched) - 40);
    EXPECT_EQ(run(fit_equal_colours, input).length, -1);
}

// The parse, written plainly: every distance of the window, the
// copy made pixel by pixel.
std::vector<uint8_t> reference_greedy(const Image &image, int64_t threshold, size_t &length) {
    const size_t n = image.own.size();
    std::vector<uint8_t> out;
    size_t tokens = 0, pairs = 0;
    while (out.size() < n) {
        const size_t p = out.size();
        size_t best_length = 0, best_distance = 0;
        uint64_t best_error = 0;
        for (size_t d = 1; d <= p && d <= 4096; ++d) {
            std::vector<uint8_t> run;
            uint64_t error = 0;
            size_t l = 0;
            while (l < 18 && p + l < n) {
                // A copy may reach into its own output: with d = 2 the third pixel is run[0], so
                // the last two pixels repeat.
                const uint8_t entry = l < d ? out[p + l - d] : run[l - d];
                const size_t i = p + l;
                if ((image.entries[entry] & 1) != (image.own[i] & 1))
                    break;
                const uint32_t e =
                    (image.own[i] & 1) ? distance(image.own[i], image.entries[entry]) : 0;
                // At a threshold of -1 even an error of 0 is refused, so every token is a literal
                // and the result is the matched image.
                if (e > threshold)
                    break;
                run.push_back(entry);
                error += e;
                ++l;
            }
            // Going from near to far, <= hands a tie to the farther copy. baseline() goes from far
            // to near with <, which settles ties the same way; otherwise the indices could differ.
            if (l >= 3 && (l > best_length || (l == best_length && error <= best_error))) {
                best_length = l;
                best_error = error;
                best_distance = d;
            }
        }
        ++tokens;
        if (best_length >= 3) {
            ++pairs;
            // out grows with each push, so the source moves on by a pixel each time and may
            // overlap the copy.
            for (size_t k = 0; k < best_length; ++k)
                out.push_back(out[out.size() - best_distance]);
        } else {
            out.push_back(image.matched[p]);
        }
    }
    // One bit per token, padded together with the header, then two bytes per pair and one per
    // literal. Ten tokens with 4 pairs give (2 + 21) / 4 * 4 = 20, plus 8, plus 6: 34.
    length = ((tokens + 7) / 8 + 21) / 4 * 4 + 2 * pairs + (tokens - pairs);
    return out;
}

TEST(FitBaseline, IsTheThresholdGreedyParseWithTheThresholdBisected) {
    Image image = noise(11);
    image.own.resize(300);
    image.matched.resize(300);
    size_t exact = 0;
    reference_greedy(image, 0, exact);
    const auto budget = static_cast<int32_t>(exact * 0.8);
    int64_t lo = -1, hi = 3 * 255 * 255;
    std::vector<uint8_t> expected;
    while (hi - lo > 1) {
        // The bounds and midpoints equal baseline()'s, the first being (-1 + 195075) / 2 = 97537.
        // They have to, because a greedy parse need not shrink with every rise of the threshold,
        // so other steps could end at another image.
        const int64_t mid = (lo + hi) / 2;
        size_t length = 0;
        std::vector<uint8_t> out = reference_greedy(image, mid, length);
        if (length <= static_cast<size_t>(budget)) {
            hi = mid;
            expected = out;
        } else {
            lo = mid;
        }
    }
    ASSERT_FALSE(expected.empty());
    const Fitted baseline = run(fit_baseline, input_of(image, budget));
    expect_sound(image, budget, baseline);
    EXPECT_EQ(baseline.indices, expected);
}

TEST(FitRefusals, InputsTheHeaderRefuses) {
    Image image = gradient(2);
    const fit_input good = input_of(image, 4000);
    // Two counts just outside the range, then two clashes of kind. The larger count goes far
    // beyond the arrays, so it must be refused before the pixels are read.
    std::vector<fit_input> refused(4, good);
    refused[0].count = 0;
    refused[1].count = (1 << 24) + 1;
    std::vector<uint8_t> other_kind(image.matched);
    other_kind[100] = 0;  // transparent for an opaque pixel
    refused[2].matched = other_kind.data();
    std::vector<uint16_t> all_opaque(image.entries);
    all_opaque[0] |= 1;
    all_opaque[1] |= 1;
    std::vector<uint16_t> own(image.own);
    own[5] = rgba(0, 0, 0, false);
    refused[3].entries = all_opaque.data();
    refused[3].own = own.data();
    for (const fit_input &input : refused) {
        for (FitFunction function : {fit_equal_colours, fit_baseline, fit_indices}) {
            // Sized from the image, since run() would allocate by the refused count.
            std::vector<uint8_t> indices(image.own.size()), block(MIO0_MAX_BLOCK_SIZE(4096));
            EXPECT_EQ(function(&input, indices.data(), block.data()), -2);
        }
    }
}

TEST(FitRefusals, ARoomBelowTheFlattestBlockCannotFit) {
    const Image image = decal(4);
    // Even a single flat colour needs a literal and 228 copies of up to 18 for 4096 pixels: 48 + 2
    // * 228 + 1 = 505 bytes. A negative budget is not refused input, so it gives -1, not -2.
    for (int32_t budget : {-5, 0, 30}) {
        for (FitFunction function : {fit_equal_colours, fit_baseline, fit_indices})
            EXPECT_EQ(run(function, input_of(image, budget)).length, -1) << budget;
    }
}

TEST(FitMeasure, CountsChangesOfColourAndOpaquePixelsOnly) {
    Image image;
    image.entries = make_palette(9);
    // One pixel per rule: another transparent entry costs nothing, an index kept from matched can
    // have an error without being a change, an equal colour is no change, and 6 in place of 5 is
    // the one change.
    image.own = {rgba(0, 0, 0, false), rgba(3, 3, 3), image.entries[2], image.entries[5]};
    image.matched = {0, 7, 2, 5};
    const std::vector<uint8_t> indices = {1, 7, 200, 6};  // 200 holds 2's colour
    const fit_input input = input_of(image, 100);
    fit_stats stats;
    fit_measure(&input, indices.data(), &stats);
    EXPECT_EQ(stats.opaque, 3u);
    EXPECT_EQ(stats.changed, 1u);
    const uint32_t second = distance(image.own[1], image.entries[7]);
    const uint32_t last = distance(image.own[3], image.entries[6]);
    EXPECT_EQ(stats.error, uint64_t{second} + last);
    EXPECT_EQ(stats.max_distance, std::max(second, last));
}

}  // namespace
