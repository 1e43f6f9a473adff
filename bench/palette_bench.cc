// Colours for a character palette's free entries when an edit needs more
// than they hold: fit_free_colours against libimagequant given the same
// problem (the same colour counts, the kept and wheel colours fixed, as many
// colours in all, 5-bit channels, no dithering). Both choices are then
// judged alike: every pixel's own colour to the nearest of the fixed and
// chosen colours, as the matching rule gives it.
#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "rom/testing/sample_rom.h"
#include "texture/palette_fit.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"

namespace {

using rivtex::texture_detail::colour_count;
using rivtex::texture_detail::fit_error;
using rivtex::texture_detail::fit_free_colours;
using rivtex::texture_detail::own_colour;

// Sets fit_free_colours against libimagequant on a fixed list of palette problems and reports
// error and time side by side. make_problem draws a group of karts sharing one palette, edits some
// of them and works out which entries stay, which are free and which colours are wanted. BM_Fit
// and BM_Liq time one solver each, then score its last answer with the same fit_error. Scores and
// times go to maps keyed by case name, and PaletteReporter joins them into a table at the end.
// main first makes sure that OpenMP is held to one thread.
constexpr int kSide = 64;
constexpr int kPixels = kSide * kSide;
constexpr int kGroup = 5;
// Entries 0 to 191 are the character's and can be freed; 192 to 255 are the wheels' and always
// stay.
constexpr int kCharacterEntries = 192;

// What the palette step hands the fit for one group.
struct problem {
    std::string name;
    std::vector<colour_count> colours;  // own colours of the changed textures' opaque pixels
    std::vector<uint16_t> fixed;        // kept character entries and the wheel entries
    size_t free_slots = 0;
    size_t needed = 0;  // colours no fixed colour gives exactly
    uint32_t pixels = 0;
};

// Splits the colour into its high and low byte, the order in which entry_of joins them.
rgba_pixel expand(uint16_t colour) {
    return rivtex::texture_detail::decode_rgba16(static_cast<uint8_t>(colour >> 8),
                                                 static_cast<uint8_t>(colour));
}

// Palette entries are stored high byte first: the bytes F8 01 give 0xF801. The lowest bit is the
// alpha bit, which make_problem tests.
uint16_t entry_of(const ci_palette &palette, int n) {
    return static_cast<uint16_t>(palette.texels[2 * n] << 8 | palette.texels[2 * n + 1]);
}

struct hsv_colour {
    double h, s, v;
};

rgba_pixel from_hsv(hsv_colour c) {
    // Wraps any hue into one turn before scaling to six sectors. The inner fmod keeps the sign, so
    // -0.25 stays -0.25, adding 1 gives 0.75, and the result is 4.5: sector 4, halfway through.
    const double h = std::fmod(std::fmod(c.h, 1.0) + 1.0, 1.0) * 6.0;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double p = c.v * (1 - c.s), q = c.v * (1 - c.s * f), t = c.v * (1 - c.s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0:
            r = c.v, g = t, b = p;
            break;
        case 1:
            r = q, g = c.v, b = p;
            break;
        case 2:
            r = p, g = c.v, b = t;
            break;
        case 3:
            r = p, g = q, b = c.v;
            break;
        case 4:
            r = t, g = p, b = c.v;
            break;
        default:
            r = c.v, g = p, b = q;
            break;
    }
    // Clamps before scaling, so rounding cannot leave the byte range.
    auto byte = [](double x) {
        return static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255));
    };
    return {byte(r), byte(g), byte(b), 255};
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white.
double brightness(const rgba_pixel &p) {
    return (0.3 * p.red + 0.59 * p.green + 0.11 * p.blue) / 255.0;
}

// Advances the caller's state by a constant and returns the upper half of the mixed value. The
// sequence depends on the starting state alone, so a case gets the same noise on each run.
uint32_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// The edits: each turns one texture's character pixels (its body, stripe
// and helmet) into new colours, as an image editor would.
enum class edit { gradient, noise, photo };

void apply(edit kind, int texture, const std::vector<uint8_t> &indices,
           std::vector<rgba_pixel> *pixels) {
    // Seeded by texture number, so karts of a group get different noise that is still repeatable.
    uint64_t random = 0x5EED0000u + static_cast<uint64_t>(texture);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const size_t at = static_cast<size_t>(y) * kSide + static_cast<size_t>(x);
            rgba_pixel &p = (*pixels)[at];
            const uint8_t index = indices[at];
            if (kind == edit::photo) {
                // A smooth picture over the whole texture, the wheels included.
                const double u = x / 63.0, v = y / 63.0;
                // The amplitudes keep each channel inside a byte before the cast: red 17 to 237,
                // green 27 to 227, blue 7 to 247.
                p = {static_cast<uint8_t>(127 + 110 * std::sin(5.1 * u + 2.3 * v + texture)),
                     static_cast<uint8_t>(127 + 100 * std::sin(3.7 * v - 1.9 * u * u)),
                     static_cast<uint8_t>(127 + 120 * std::cos(4.3 * u * v + 1.1 * texture)), 255};
                continue;
            }
            // Gradient and noise leave index 0 and the wheels as they were decoded.
            if (index == 0 || index >= kCharacterEntries)
                continue;
            if (kind == edit::gradient) {
                // A rainbow across the kart, the old shading kept.
                const double hue = 0.55 + 0.5 * (x + 0.6 * y) / 100.0 + 0.13 * texture;
                // Hue drifts from 0.55 in the top left of texture 0 to 1.054 in the bottom right,
                // which from_hsv wraps to 0.054. The value runs from 0.15 for black to 1 for
                // white, so dark areas stay dark but still show a hue.
                p = from_hsv({hue, 0.85, 0.15 + 0.85 * brightness(p)});
            } else {
                auto jitter = [&](uint8_t c) {
                    // The remainder 0 to 48 becomes an offset of -24 to 24. A channel of 250 with
                    // an offset of 20 is held at 255.
                    const int d = static_cast<int>(next_random(&random) % 49) - 24;
                    return static_cast<uint8_t>(std::clamp(c + d, 0, 255));
                };
                // Braces evaluate from left to right, so red, green and blue take their random
                // numbers in a fixed order.
                p = {jitter(p.red), jitter(p.green), jitter(p.blue), 255};
            }
        }
    }
}

// A group of five karts of one character, `changed` of them edited, and the
// problem the palette step would make of it: the kept entries are those the
// unchanged textures use and those giving a changed pixel exactly its own
// colour; the other character entries are free.
problem make_problem(const std::string &name, int palette_index, edit kind, int changed) {
    ci_palette palette{};
    const std::vector<uint8_t> character = rivtex::sample::character_palette(palette_index);
    const std::vector<uint8_t> wheels = rivtex::sample::wheel_palette();
    std::copy(character.begin(), character.end(), palette.texels);
    std::copy(wheels.begin(), wheels.end(), palette.texels + character.size());

    std::vector<bool> kept(kCharacterEntries, false);
    std::map<uint16_t, int> lowest_entry;  // colour -> lowest entry giving it
    // Runs downwards so that the lowest entry is written last and wins when several entries hold
    // the same colour.
    for (int n = 255; n >= 0; --n)
        lowest_entry[entry_of(palette, n)] = n;
    std::map<uint16_t, uint32_t> counts;
    problem out;
    out.name = name;
    for (int t = 0; t < kGroup; ++t) {
        const std::vector<uint8_t> indices =
            rivtex::sample::draw_kart(static_cast<uint32_t>(palette_index * 100 + t));
        // An unchanged texture still needs each character entry it draws with, so those cannot be
        // given away. Wheel indices need no mark.
        if (t >= changed) {
            for (const uint8_t index : indices) {
                if (index < kCharacterEntries)
                    kept[index] = true;
            }
            continue;
        }
        rgba_pixel *decoded = ci8_to_rgba(indices.data(), &palette, kSide, kSide, 16);
        std::vector<rgba_pixel> pixels(decoded, decoded + kPixels);
        std::free(decoded);
        apply(kind, t, indices, &pixels);
        for (size_t k = 0; k < pixels.size(); ++k) {
            const uint16_t own = own_colour(pixels[k]);
            if (own == rivtex::texture_detail::kTransparentOwnColour) {
                // A transparent pixel adds no colour to fit but still needs an entry: its own when
                // that has the alpha bit clear, otherwise entry 0.
                kept[entry_of(palette, indices[k]) & 1 ? 0 : indices[k]] = true;
                continue;
            }
            ++out.pixels;
            ++counts[own];
            const auto exact = lowest_entry.find(own);
            // No entry has this colour, so it keeps nothing and is counted as needed further down.
            if (exact == lowest_entry.end())
                continue;
            // Prefers the pixel's present entry when it already gives the colour, then the lowest
            // one. If entries 10 and 40 are equal, a pixel at 40 keeps 40, while one recoloured
            // from elsewhere keeps 10.
            const int entry = entry_of(palette, indices[k]) == own ? indices[k] : exact->second;
            if (entry < kCharacterEntries)
                kept[static_cast<size_t>(entry)] = true;
        }
    }
    for (int n = 0; n < 256; ++n) {
        const uint16_t colour = entry_of(palette, n);
        // A character entry that was not kept is free, whatever its colour. Of the rest only those
        // with the alpha bit set are offered as fixed colours; a kept transparent entry is neither
        // free nor fixed.
        if (n < kCharacterEntries && !kept[static_cast<size_t>(n)])
            ++out.free_slots;
        else if (colour & 1)
            out.fixed.push_back(colour);
    }
    for (const auto &[colour, count] : counts) {
        out.colours.push_back({colour, count});
        // Compared with the fixed colours only, since the old colour of a free entry is about to
        // be replaced.
        if (std::find(out.fixed.begin(), out.fixed.end(), colour) == out.fixed.end())
            ++out.needed;
    }
    return out;
}

const std::vector<problem> &problems() {
    // Built once, on first use. The BENCHMARK lines call cases during static initialisation, and a
    // function-local static is ready by then whatever the order of the globals. A case's position
    // here is its benchmark argument.
    static const std::vector<problem> all = {
        make_problem("gradient-3of5", 0, edit::gradient, 3),
        make_problem("gradient-5of5", 1, edit::gradient, 5),
        make_problem("noise-1of5", 2, edit::noise, 1),
        make_problem("noise-3of5", 3, edit::noise, 3),
        make_problem("noise-5of5", 4, edit::noise, 5),
        make_problem("photo-1of5", 5, edit::photo, 1),
        make_problem("photo-2of5", 6, edit::photo, 2),
        make_problem("gradient-1of5", 7, edit::gradient, 1),
        make_problem("photo-5of5", 0, edit::photo, 5),
    };
    return all;
}

std::vector<uint16_t> distinct(std::vector<uint16_t> colours) {
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    return colours;
}

// libimagequant on the same histogram; its palette's colours other than the
// fixed ones, each taken to its own RGBA16 colour. Empty when it fails.
std::vector<uint16_t> liq_free_colours(const problem &p) {
    // Without duplicates, so an entry repeated in the palette does not raise the colour limit, and
    // sorted, as the binary search below requires.
    const std::vector<uint16_t> fixed = distinct(p.fixed);
    liq_attr *attr = liq_attr_create();
    // The limit covers both kinds of colour: 100 distinct fixed ones and 50 free entries allow
    // 150.
    liq_set_max_colors(attr, static_cast<int>(fixed.size() + p.free_slots));
    // Ignoring the 3 lowest bits leaves 5 per channel, the precision of a palette entry.
    liq_set_min_posterization(attr, 3);
    liq_histogram *histogram = liq_histogram_create(attr);
    std::vector<liq_histogram_entry> entries;
    for (const colour_count &c : p.colours) {
        const rgba_pixel px = expand(c.colour);
        // The pixel count is the weight, so frequent colours pull harder on the result.
        entries.push_back({{px.red, px.green, px.blue, 255}, c.count});
    }
    liq_histogram_add_colors(histogram, attr, entries.data(), static_cast<int>(entries.size()), 0);
    for (const uint16_t colour : fixed) {
        const rgba_pixel px = expand(colour);
        liq_histogram_add_fixed_color(histogram, {px.red, px.green, px.blue, 255}, 0);
    }
    std::vector<uint16_t> chosen;
    liq_result *result = nullptr;
    if (liq_histogram_quantize(histogram, attr, &result) == LIQ_OK) {
        liq_set_dithering_level(result, 0);
        // The palette belongs to the result, so it is read in full before liq_result_destroy.
        const liq_palette *palette = liq_get_palette(result);
        for (unsigned n = 0; n < palette->count; ++n) {
            const liq_color &c = palette->entries[n];
            const uint16_t own = own_colour({c.r, c.g, c.b, c.a});
            // Drops transparent colours, the fixed ones the library returns along with the rest,
            // and repeats, since two of its colours can round to the same entry. The list can
            // therefore be shorter than free_slots.
            if (own != rivtex::texture_detail::kTransparentOwnColour &&
                !std::binary_search(fixed.begin(), fixed.end(), own) &&
                std::find(chosen.begin(), chosen.end(), own) == chosen.end()) {
                chosen.push_back(own);
            }
        }
        liq_result_destroy(result);
    }
    liq_histogram_destroy(histogram);
    liq_attr_destroy(attr);
    return chosen;
}

struct outcome {
    uint64_t error = 0;
    size_t colours = 0;
};
std::map<std::string, outcome> fit_outcome, liq_outcome;
// Holds the milliseconds of each run under keys such as fit/noise-3of5, which ReportRuns writes
// and median reads.
std::map<std::string, std::vector<double>> seconds;  // by benchmark name

void BM_Fit(benchmark::State &state) {
    const problem &p = problems()[static_cast<size_t>(state.range(0))];
    std::vector<uint16_t> chosen;
    while (state.KeepRunning()) {
        chosen = fit_free_colours(p.colours, p.fixed, p.free_slots);
        benchmark::DoNotOptimize(chosen.data());
    }
    // Scored after the loop, so judging the answer costs no measured time. Repetitions overwrite
    // the entry.
    fit_outcome[p.name] = {fit_error(p.colours, p.fixed, chosen), chosen.size()};
    state.SetLabel(p.name);
}

void BM_Liq(benchmark::State &state) {
    const problem &p = problems()[static_cast<size_t>(state.range(0))];
    std::vector<uint16_t> chosen;
    while (state.KeepRunning()) {
        // One timed call covers building the histogram, quantizing and converting the palette
        // back.
        chosen = liq_free_colours(p);
        benchmark::DoNotOptimize(chosen.data());
    }
    // More colours than free entries would make the errors incomparable, so the run is marked as
    // failed, and ReportRuns then leaves its time out.
    if (chosen.size() > p.free_slots)
        state.SkipWithError("libimagequant chose more colours than the free entries hold");
    liq_outcome[p.name] = {fit_error(p.colours, p.fixed, chosen), chosen.size()};
    state.SetLabel(p.name);
}

void cases(benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < problems().size(); ++i)
        b->Arg(static_cast<int64_t>(i));
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Fit)->Apply(cases);
BENCHMARK(BM_Liq)->Apply(cases);

// The console output, then one line per case with both errors and times
// (the median of repetitions), flagging every case where the fit loses.
class PaletteReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Skips aggregate rows, which would otherwise enter the median as if they were runs of
            // their own, and failed runs.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string side = run.run_name.function_name == "BM_Fit" ? "fit" : "liq";
                // The label is the case name set by the benchmark, which lets Finalize find the
                // times again from the problem.
                seconds[side + "/" + run.report_label].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The library calls this after the last benchmark, so the maps are complete. A case missing
    // from either map, for example through a filter, gets no row.
    void Finalize() override {
        std::printf(
            "\nFree-entry colours: fit_free_colours against libimagequant (liq_version %d;\n"
            "speed 4, posterization 3, no dithering, OMP_NUM_THREADS=%s) on the same colour\n"
            "counts. error: over the changed pixels, the squared RGB distance from each\n"
            "pixel's own colour to the nearest fixed or chosen colour (the matching rule's\n"
            "pick); times: one call, the median of the runs; goal: the fit's error and time\n"
            "at most libimagequant's\n",
            liq_version(), std::getenv("OMP_NUM_THREADS"));
        std::printf("%-15s %6s %6s %5s %4s %11s %11s %7s %8s %8s %7s %6s\n", "case", "pixels",
                    "needed", "fixed", "free", "fit error", "liq error", "x error", "fit ms",
                    "liq ms", "x time", "goal");
        int missed = 0;
        for (const problem &p : problems()) {
            const auto fit = fit_outcome.find(p.name), liq = liq_outcome.find(p.name);
            if (fit == fit_outcome.end() || liq == liq_outcome.end())
                continue;
            const double fit_ms = median("fit/" + p.name), liq_ms = median("liq/" + p.name);
            // Besides an error and a time no greater than libimagequant's, the case must want more
            // colours than the free entries hold; otherwise there would be nothing to choose
            // between.
            const bool met = fit->second.error <= liq->second.error && fit_ms <= liq_ms &&
                             p.needed > p.free_slots;
            missed += met ? 0 : 1;
            std::printf("%-15s %6u %6zu %5zu %4zu %11llu %11llu %7.3f %8.3f %8.3f %7.3f %6s\n",
                        p.name.c_str(), p.pixels, p.needed, distinct(p.fixed).size(), p.free_slots,
                        static_cast<unsigned long long>(fit->second.error),
                        static_cast<unsigned long long>(liq->second.error),
                        liq->second.error ? double(fit->second.error) / liq->second.error : 0.0,
                        fit_ms, liq_ms, liq_ms > 0 ? fit_ms / liq_ms : 0.0, met ? "met" : "MISSED");
        }
        std::printf("%s\n", missed ? "GOAL MISSED on the cases marked" : "goal met on every case");
        std::fflush(stdout);
        ConsoleReporter::Finalize();
    }

  private:
    // Sorts a copy, leaving the recorded order alone. An even count averages the middle two: 1, 2,
    // 4 and 9 give 3. An unknown name gives 0.
    static double median(const std::string &name) {
        const auto found = seconds.find(name);
        if (found == seconds.end())
            return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

}  // namespace

int main(int argc, char **argv) {
    // Debian builds libimagequant with OpenMP; the fit runs on one thread
    // (the import runs groups side by side), so libimagequant does too. The
    // OpenMP runtime reads the variable when it loads, hence the new start.
    if (!std::getenv("OMP_NUM_THREADS")) {
        // Set before the restart, so the new process finds the variable and does not restart
        // again. A value given by the user is left as it is.
        setenv("OMP_NUM_THREADS", "1", 1);
        // execv returns only when it fails, so the lines after it are the error path. Passing argv
        // on keeps the benchmark flags.
        execv("/proc/self/exe", argv);
        std::perror("palette_bench: restarting with OMP_NUM_THREADS=1");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PaletteReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
