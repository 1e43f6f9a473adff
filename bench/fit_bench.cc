// The fit against the threshold-greedy baseline on textures over their
// rooms: each case's error under both, their times, and a summary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "mio0/mio0.h"
#include "rom/testing/sample_rom.h"
#include "texture/palette_fit.h"

namespace {

// Makes textures whose colours do not match their palettes, gives each a byte budget below what
// its nearest-colour image packs to, and times the fit on them. The cases are all built in main
// before the benchmarks run: pixels are drawn or edited, the palette is planned, and then the
// nearest entries and the budget are worked out. The benchmarks hold pointers into that list, so
// it has to outlive them and stay in place. Their results gather in one global list, which is
// turned into tables after the last run.
constexpr int kSide = rivtex::sample::kTextureSide;
constexpr int kPixels = kSide * kSide;
// The entries of a character's own; the wheels' follow.
constexpr size_t kCharacterEntries = 192;

struct Case {
    std::string name;
    // A fraction, not a percentage: 0.05 means 5 % over. It is chosen first, and match derives the
    // budget from it.
    double over;  // how far the matched image's smallest block is over the room
    // Both hold 16-bit colours with five bits a channel and the opaque flag in bit 0. entries is
    // the 256-colour palette; own is the colour wanted at each pixel, row by row.
    std::vector<uint16_t> entries, own;
    std::vector<uint8_t> matched;
    int32_t budget = 0;
};

struct Outcome {
    std::string name;
    double over;
    int32_t budget, base_length, fit_length;
    // floor is the error of the nearest-colour image before any fitting, so it is what the palette
    // alone costs.
    uint64_t floor, base_error, fit_error;
    double base_ms, fit_ms;
};
// Grows by one for each call of fit_case, so a name can occur more than once; print_summary keeps
// the newest.
std::vector<Outcome> outcomes;

// The sequence depends on the seed alone, so the same cases come out on each run and their errors
// can be compared between runs.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top 31 bits, since the low bits of a generator modulo a power of two repeat
        // with short periods.
        return static_cast<uint32_t>(state_ >> 33);
    }
    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

  private:
    uint64_t state_;
};

struct Rgb5 {
    int r, g, b;
};

// Red is in bits 15 to 11, green in 10 to 6, blue in 5 to 1. 0xF801 gives {31, 0, 0}; the opaque
// bit is dropped, so callers test it themselves.
Rgb5 split(uint16_t c) {
    return {c >> 11 & 31, c >> 6 & 31, c >> 1 & 31};
}

uint16_t join(Rgb5 c, bool opaque = true) {
    // The edits may push a channel out of range, and an unclamped value would spill into its
    // neighbours' bits: 36 becomes 31 and -2 becomes 0.
    const auto five = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 31)); };
    return static_cast<uint16_t>(five(c.r) << 11 | five(c.g) << 6 | five(c.b) << 1 | opaque);
}

uint32_t distance(uint16_t a, uint16_t b) {
    const Rgb5 x = split(a), y = split(b);
    // Each channel is widened to 0..255 in whole numbers before subtracting, so one step counts 8
    // or 9: 31 against 30 is 255 - 246 = 9.
    const auto d = [](int u, int v) { return u * 255 / 31 - v * 255 / 31; };
    const int r = d(x.r, y.r), g = d(x.g, y.g), bl = d(x.b, y.b);
    return static_cast<uint32_t>(r * r + g * g + bl * bl);
}

// A character's 192 entries and the wheels' 64.
std::vector<uint16_t> palette(int character) {
    std::vector<uint8_t> bytes = rivtex::sample::character_palette(character);
    const std::vector<uint8_t> wheel = rivtex::sample::wheel_palette();
    bytes.insert(bytes.end(), wheel.begin(), wheel.end());
    std::vector<uint16_t> entries(256);
    // Entries are stored high byte first. The loop reads 512 bytes, so the two palettes together
    // must supply at least that many.
    for (size_t e = 0; e < 256; ++e)
        entries[e] = static_cast<uint16_t>(bytes[2 * e] << 8 | bytes[2 * e + 1]);
    return entries;
}

// As the import's palette plan does with -p: the character's entries no
// kept pixel uses are free; the edit's colours that no entry holds go there,
// all of them when they fit, else those fit_free_colours chooses with the
// other entries' colours fixed. With raw set, the free entries take the
// commonest of those colours and the rest stay unplanned.
void plan_palette(Case &c, const std::vector<bool> &used, bool raw) {
    // One counter for each possible 16-bit colour, so counting needs no search.
    std::vector<uint32_t> counts(1 << 16, 0);
    // Adds the opaque bit itself, so transparent pixels count nothing and never ask for an entry.
    for (uint16_t colour : c.own)
        counts[colour] += colour & 1;
    for (uint16_t entry : c.entries)
        counts[entry] = 0;
    std::vector<rivtex::texture_detail::colour_count> wanted;
    // Going up by colour value gives wanted a fixed order, which later settles ties between
    // equally common colours.
    for (uint32_t colour = 0; colour < counts.size(); ++colour) {
        if (counts[colour] > 0)
            wanted.push_back({static_cast<uint16_t>(colour), counts[colour]});
    }
    std::vector<size_t> free;
    // Entry 0 is never given away. A planned palette may change entries 1 to 191 at most; a raw
    // one may also take the wheels' entries, up to 255.
    for (size_t e = 1; e < (raw ? 256 : kCharacterEntries); ++e) {
        if (!used[e])
            free.push_back(e);
    }
    std::vector<uint16_t> chosen;
    if (raw) {
        // The sort must be stable so that colours with equal counts stay in order of value and the
        // chosen set is repeatable.
        std::stable_sort(wanted.begin(), wanted.end(),
                         [](const auto &a, const auto &b) { return a.count > b.count; });
        for (size_t k = 0; k < wanted.size() && k < free.size(); ++k)
            chosen.push_back(wanted[k].colour);
    } else if (wanted.size() <= free.size()) {
        for (const auto &w : wanted)
            chosen.push_back(w.colour);
    } else {
        // The opaque colours that will stay in the palette whatever is chosen: the wheels' and
        // those the drawing uses. Passing them lets the choice take account of what is already
        // there.
        std::vector<uint16_t> fixed;
        for (size_t e = 0; e < 256; ++e) {
            if ((e >= kCharacterEntries || used[e]) && (c.entries[e] & 1))
                fixed.push_back(c.entries[e]);
        }
        chosen = rivtex::texture_detail::fit_free_colours(wanted, fixed, free.size());
    }
    // Stops at the shorter list. Free entries left without a chosen colour keep their old one.
    for (size_t k = 0; k < chosen.size() && k < free.size(); ++k)
        c.entries[free[k]] = chosen[k];
}

// Finds each pixel's nearest entry by trying all 256, then sets the budget from the packed size of
// that image. It needs the final palette, so it must come after plan_palette.
void match(Case &c) {
    c.matched.resize(c.own.size());
    for (size_t i = 0; i < c.own.size(); ++i) {
        uint32_t best = UINT32_MAX;
        for (int e = 0; e < 256; ++e) {
            // A pixel may only take an entry of the same opacity. If there were none, the index
            // would stay at the 0 that resize put there.
            if ((c.entries[e] & 1) != (c.own[i] & 1))
                continue;
            // The colour of a transparent pixel does not matter, so the first transparent entry
            // wins at distance 0.
            const uint32_t d = (c.own[i] & 1) ? distance(c.own[i], c.entries[e]) : 0;
            // Strictly less, so the lowest index wins among entries of equal distance.
            if (d < best) {
                best = d;
                c.matched[i] = static_cast<uint8_t>(e);
            }
        }
    }
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(c.own.size()));
    const int32_t smallest = mio0_compress_smallest(
        c.matched.data(), static_cast<int32_t>(c.matched.size()), block.data());
    // With a smallest block of 3000 bytes and over at 0.25 the budget is 3000 / 1.25 = 2400.
    // Rounding down keeps the image at least that far over.
    c.budget = static_cast<int32_t>(std::floor(smallest / (1 + c.over)));
}

// A sample kart in its character's colours, and the entries it uses.
Case kart(const std::string &name, uint32_t seed, double over, std::vector<bool> &used) {
    Case c{name, over, palette(static_cast<int>(seed % 8)), {}, {}};
    used.assign(256, false);
    for (uint8_t index : rivtex::sample::draw_kart(seed)) {
        c.own.push_back(c.entries[index]);
        // Recorded before any edit, so an entry counts as used even if the edit later covers all
        // its pixels.
        used[index] = true;
    }
    return c;
}

// Calls change with x, y and the split colour, and stores the 16-bit colour it returns.
// Transparent pixels are passed over, so an edit cannot alter the outline.
void for_opaque(Case &c, auto &&change) {
    for (int i = 0; i < kPixels; ++i) {
        if (c.own[static_cast<size_t>(i)] & 1)
            c.own[static_cast<size_t>(i)] =
                change(i % kSide, i / kSide, split(c.own[static_cast<size_t>(i)]));
    }
}

void decal(Case &c, Random &random) {
    // x0 is 16 to 39 and y0 12 to 41, so the 16 x 10 decal ends at x 54 and y 50 at the furthest.
    const int x0 = 16 + random.below(24), y0 = 12 + random.below(30);
    const Rgb5 a{random.below(32), random.below(32), random.below(32)};
    // 31 - r can never equal r for a whole number, so the two colours always differ.
    const Rgb5 b{31 - a.r, random.below(32), 31 - a.b};
    for_opaque(c, [&](int x, int y, Rgb5 was) {
        if (x < x0 || x >= x0 + 16 || y < y0 || y >= y0 + 10)
            return join(was);
        const bool ring = x == x0 || x == x0 + 15 || y == y0 || y == y0 + 9;
        // A one-pixel ring around cells 3 wide and 2 high. At offset (4, 3) the cell sum is 1 + 1
        // = 2, which is even and gives b.
        return join(ring ? b : ((x - x0) / 3 + (y - y0) / 2) % 2 ? a : b);
    });
}

// Lines of 3 x 5 glyphs of random strokes.
void text(Case &c, Random &random) {
    const int y0 = 8 + random.below(30);
    std::vector<uint16_t> glyphs(12);
    // Fifteen bits, one for each dot of 5 rows by 3 columns. The twelve glyphs make two lines of
    // six.
    for (uint16_t &g : glyphs)
        g = static_cast<uint16_t>(random.next() & 0x7FFF);
    const Rgb5 ink = random.below(2) ? Rgb5{31, 31, 31} : Rgb5{2, 2, 4};
    for_opaque(c, [&](int x, int y, Rgb5 was) {
        // Rows repeat every 7 pixels and columns every 4, which leaves gaps of two rows and one
        // column. Left of or above the text these values can be negative, so the test below must
        // reject such pixels before they reach the index or the shift.
        const int line = (y - y0) / 7, row = (y - y0) % 7, col = (x - 8) % 4;
        if (y < y0 || line > 1 || row > 4 || x < 8 || x >= 56 || col == 3)
            return join(was);
        // The index moves on every 8 pixels but the columns repeat every 4, so each glyph is drawn
        // twice side by side. x runs from 8 to 55, giving 0 to 5 within a line and 11 at most.
        const uint16_t glyph =
            glyphs[static_cast<size_t>(line) * 6 + static_cast<size_t>(x - 8) / 8];
        return (glyph >> (row * 3 + col) & 1) ? join(ink) : join(was);
    });
}

void noise(Case &c, Random &random) {
    for_opaque(c, [&](int, int, Rgb5 was) {
        // Each channel moves by -2 to +2 on its own; join clamps what leaves the range.
        return join({was.r + random.below(5) - 2, was.g + random.below(5) - 2,
                     was.b + random.below(5) - 2});
    });
}

// Needs no random numbers, but takes the generator so that its type matches Edit.
void lighting(Case &c, Random &) {
    for_opaque(c, [&](int x, int, Rgb5 was) {
        // Runs from 0.7 at the left edge to 1.3 at the right: a channel of 20 becomes 14 and 26,
        // and one of 30 reaches 39 and is clamped to 31.
        const double light = 0.7 + 0.6 * x / (kSide - 1);
        return join({static_cast<int>(std::lround(was.r * light)),
                     static_cast<int>(std::lround(was.g * light)),
                     static_cast<int>(std::lround(was.b * light))});
    });
}

void hue_shift(Case &c, Random &random) {
    const int turn = 1 + random.below(2);
    for_opaque(c, [&](int x, int y, Rgb5 was) {
        // Rotates the channels one way or the other, so greys keep their colour and only the light
        // changes them.
        const Rgb5 shifted = turn == 1 ? Rgb5{was.g, was.b, was.r} : Rgb5{was.b, was.r, was.g};
        const double light = 0.75 + 0.5 * (x + y) / (2.0 * (kSide - 1));
        return join({static_cast<int>(std::lround(shifted.r * light)),
                     static_cast<int>(std::lround(shifted.g * light)),
                     static_cast<int>(std::lround(shifted.b * light))});
    });
}

// Smooth waves of colour with fine grain, as a photograph's patch.
Rgb5 photo_at(int x, int y, const double *phase) {
    // The three swings add up to 0.5 around a middle of 0.5, so the result stays within 0 to 1 and
    // scales to 0..31. It reads phase[k + 3], so phase must hold six values.
    const auto wave = [&](int k) {
        return 0.5 + 0.25 * std::sin(x * 0.21 + phase[k]) +
               0.2 * std::sin(y * 0.17 + phase[k + 3]) + 0.05 * std::sin((x + y) * 1.3 + phase[k]);
    };
    return {static_cast<int>(wave(0) * 31), static_cast<int>(wave(1) * 31),
            static_cast<int>(wave(2) * 31)};
}

void photo(Case &c, Random &random) {
    double phase[6];
    for (double &p : phase)
        p = random.below(628) / 100.0;
    const int x0 = 8 + random.below(20), y0 = 8 + random.below(20);
    for_opaque(c, [&](int x, int y, Rgb5 was) {
        const bool inside = x >= x0 && x < x0 + 28 && y >= y0 && y < y0 + 28;
        return inside ? join(photo_at(x, y, phase)) : join(was);
    });
}

// A whole texture of its own: transparent corners, the rest drawn.
Case drawn(const std::string &name, uint32_t seed, double over, int kind) {
    Case c{name, over, palette(static_cast<int>(seed % 8)), {}, {}};
    Random random(seed);
    double phase[6];
    for (double &p : phase)
        p = random.below(628) / 100.0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Steps along x and y to the nearest corner. Below 6 is transparent: (2, 3) gives 5
            // and is cut, (3, 3) gives 6 and is drawn.
            const int corner = std::min(x, kSide - 1 - x) + std::min(y, kSide - 1 - y);
            Rgb5 colour;
            if (kind == 0)
                colour = {x / 2, y / 2, 31 - (x + y) / 4};
            else if (kind == 1)
                colour = {12 + random.below(8), 8 + random.below(6), 4 + random.below(10)};
            else
                colour = photo_at(x, y, phase);
            c.own.push_back(corner < 6 ? join({0, 0, 0}, false) : join(colour));
        }
    }
    return c;
}

// The cases as the import with -p gives them to the fit ("planned/..."),
// and with the plain commonest-colours palette ("raw/...").
std::vector<Case> make_cases() {
    using Edit = void (*)(Case &, Random &);
    const struct {
        const char *name;
        Edit edit;
    } edits[] = {{"decal", decal},       {"text", text},           {"noise", noise},
                 {"lighting", lighting}, {"hue+light", hue_shift}, {"photo", photo}};
    const double overs[] = {0.02, 0.05, 0.08, 0.12, 0.16, 0.20, 0.25, 0.30, 0.35, 0.40};
    std::vector<Case> cases;
    for (const bool raw : {false, true}) {
        const std::string set = raw ? "raw/" : "planned/";
        // Restarts for each set, so the planned and raw cases of one name get the same over and
        // the same random seed, and differ in their palettes alone.
        int k = 0;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            for (const auto &edit : edits) {
                // With six edits and ten steps, an edit meets another step on the next kart: decal
                // gets 0.02 on the first and 0.25 on the second.
                const double over = overs[k++ % 10];
                std::vector<bool> used;
                std::string name = set;
                name += "kart";
                name += std::to_string(seed);
                name += '/';
                name += edit.name;
                Case c = kart(name, seed, over, used);
                Random random(seed * 977 + static_cast<uint32_t>(k));
                edit.edit(c, random);
                // Comes after the edit, whose new colours it counts, while used still describes
                // the drawing before it.
                plan_palette(c, used, raw);
                cases.push_back(std::move(c));
            }
        }
        const char *kinds[] = {"gradient", "noise", "photo"};
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            for (int kind = 0; kind < 3; ++kind) {
                std::string name = set;
                name += "image";
                name += std::to_string(seed);
                name += '/';
                name += kinds[kind];
                cases.push_back(drawn(name, seed + 10, overs[k++ % 10], kind));
                // Nothing of the old drawing is kept, so no entry is marked used and all those the
                // set may change are free.
                plan_palette(cases.back(), std::vector<bool>(256, false), raw);
            }
        }
    }
    for (Case &c : cases)
        match(c);
    return cases;
}

// Hands over pointers into the case and copies no pixels, so the case must outlive the result and
// not change meanwhile.
fit_input input_of(const Case &c) {
    return {c.matched.data(), c.own.data(), c.entries.data(), static_cast<int32_t>(c.own.size()),
            c.budget};
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void fit_case(benchmark::State &state, const Case *c) {
    const fit_input input = input_of(*c);
    std::vector<uint8_t> indices(c->own.size()), block(MIO0_MAX_BLOCK_SIZE(c->own.size()));
    fit_stats base{}, fitted{}, nearest{};
    fit_measure(&input, c->matched.data(), &nearest);
    // The baseline is timed once, outside the measured loop, so its time does not enter the
    // benchmark's own figure.
    auto start = std::chrono::steady_clock::now();
    const int32_t base_length = fit_baseline(&input, indices.data(), block.data());
    const double base_ms = milliseconds_since(start);
    // Must come before the loop, because the fit writes over the same indices.
    fit_measure(&input, indices.data(), &base);

    int32_t fit_length = 0;
    int64_t runs = 0;
    start = std::chrono::steady_clock::now();
    while (state.KeepRunning()) {
        fit_length = fit_indices(&input, indices.data(), block.data());
        benchmark::DoNotOptimize(block.data());
        ++runs;
    }
    // The mean over this call's iterations, kept for the summary, which does not see the library's
    // own timings.
    const double fit_ms = milliseconds_since(start) / static_cast<double>(runs);
    fit_measure(&input, indices.data(), &fitted);

    state.counters["budget"] = c->budget;
    state.counters["base_err"] = static_cast<double>(base.error);
    state.counters["fit_err"] = static_cast<double>(fitted.error);
    state.counters["ratio"] =
        base.error ? static_cast<double>(fitted.error) / static_cast<double>(base.error) : 0;
    state.counters["base_ms"] = base_ms;
    // The library may call this function several times while it settles on a number of iterations,
    // and each call adds a row.
    outcomes.push_back({c->name, c->over, c->budget, base_length, fit_length, nearest.error,
                        base.error, fitted.error, base_ms, fit_ms});
}

// The table of the last run of each case, then the summary the goals are
// stated in.
double ratio_of(uint64_t a, uint64_t b) {
    // Nothing against nothing counts as 0, while any error against a perfect baseline counts as
    // infinite.
    return b ? static_cast<double>(a) / static_cast<double>(b) : (a ? INFINITY : 0);
}

// Takes a copy because it sorts. The list must not be empty; an even count averages the middle
// two, so {1, 2, 4, 9} gives 3.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size();
    return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

// The table of the last run of each case, then the summary the goals are
// stated in. "Added" is the error above the unfitted image's, which no fit
// can take away.
void print_summary(const std::string &set) {
    std::vector<Outcome> last;
    // Going backwards meets the newest row of a name first, and older ones are then skipped. The
    // reverse below restores the order of running.
    for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
        if (it->name.rfind(set, 0) == 0 &&
            std::none_of(last.begin(), last.end(),
                         [&](const Outcome &o) { return o.name == it->name; }))
            last.push_back(*it);
    }
    std::reverse(last.begin(), last.end());
    if (last.empty())
        return;
    std::printf(
        "\n| case | over | room | unfitted error | baseline error | fit error | ratio | "
        "added ratio | baseline ms | fit ms |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<double> ratios, added;
    int base_fitted = 0, fit_fitted = 0, worse = 0;
    for (const Outcome &o : last) {
        // A negative length counts as not having fitted the room.
        base_fitted += o.base_length >= 0;
        fit_fitted += o.fit_length >= 0;
        const double ratio = ratio_of(o.fit_error, o.base_error);
        // With a floor of 1000, a fit error of 1300 and a baseline of 1600 the ratio is 0.813 but
        // the added ratio 0.5. The subtractions are unsigned, so they rely on neither error being
        // below the floor.
        const double added_ratio = ratio_of(o.fit_error - o.floor, o.base_error - o.floor);
        // Where the baseline did not fit there is nothing to compare with, so the case shows in
        // the table but not in the ratios. Where it did, a fit that fails counts as worse whatever
        // its error.
        if (o.base_length >= 0) {
            ratios.push_back(ratio);
            added.push_back(added_ratio);
            worse += o.fit_length < 0 || o.fit_error > o.base_error;
        }
        std::printf(
            "| %s | %.0f %% | %d | %llu | %llu | %llu | %.3f | %.3f | %.1f | %.2f |\n",
            o.name.c_str() + set.size(), o.over * 100, o.budget,
            static_cast<unsigned long long>(o.floor), static_cast<unsigned long long>(o.base_error),
            static_cast<unsigned long long>(o.fit_error), ratio, added_ratio, o.base_ms, o.fit_ms);
    }
    // Without a single baseline that fits, the medians and maxima below would have no values to
    // work on.
    if (ratios.empty())
        return;
    std::vector<double> times;
    times.reserve(last.size());
    for (const Outcome &o : last)
        times.push_back(o.fit_ms);
    std::printf(
        "\n%s %zu cases: baseline fits %d, fit fits %d; fit error / baseline error: median %.3f, "
        "worst %.3f; added error: median %.3f, worst %.3f; cases worse than the baseline: %d; "
        "fit time: median %.2f ms\n",
        set.c_str(), last.size(), base_fitted, fit_fitted, median_of(ratios),
        *std::max_element(ratios.begin(), ratios.end()), median_of(added),
        *std::max_element(added.begin(), added.end()), worse, median_of(times));
}

// Registered benchmarks belong to the library until it shuts down; the
// analyzer, which cannot see that, would report each as a leak.
void register_cases(const std::vector<Case> &cases) {
#ifndef __clang_analyzer__
    // The loop must be by reference: the registered pointer is to the element itself, and a copy
    // would be gone before the benchmark runs.
    for (const Case &c : cases) {
        const std::string name = "fit/" + c.name;
        benchmark::RegisterBenchmark(name.c_str(), fit_case, &c)->Unit(benchmark::kMillisecond);
    }
#else
    (void)cases;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    // Built before the flags are read, so every case is prepared even if a filter then runs only a
    // few.
    static const std::vector<Case> cases = make_cases();
    register_cases(cases);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both summaries read what the runs left behind, so they come last. A set of which no case ran
    // prints nothing.
    print_summary("planned/");
    print_summary("raw/");
    return 0;
}
