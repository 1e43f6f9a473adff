// rivtex-import with textures over their rooms, as a user meets them: edits
// that add detail, with and without -f, dumped again and measured.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/rom_builder.h"
#include "tests/support/sample_import.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Colour = std::array<uint8_t, 4>;

constexpr uint32_t kSecondPalette = 0x2728A0;
const std::string kHint =
    "Hint: -f/--fit fits such textures into their rooms by changing the fewest pixels it can.\n";

void write_rgba(const std::string &path, const Bytes &rgba) {
    png_image_data image;
    image.width = image.height = 64;
    image.color_type = PNG_COLOR_TYPE_RGBA;
    image.samples = rgba;
    ASSERT_TRUE(write_png_file(path, image)) << path;
}

uint8_t expand5(unsigned v) {
    return static_cast<uint8_t>(v * 255 / 31);
}

// The own colour of a pixel, stated apart from the program: each channel
// the expansion nearest it (the lower on a tie), alpha 255 or 0.
Colour own_colour(const uint8_t *p) {
    if (p[3] < 128)
        return {0, 0, 0, 0};
    Colour out{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
        unsigned best = 0;
        for (unsigned v = 1; v < 32; ++v) {
            if (std::abs(expand5(v) - p[c]) < std::abs(expand5(best) - p[c]))
                best = v;
        }
        out[c] = expand5(best);
    }
    return out;
}

uint32_t distance(const Colour &a, const uint8_t *b) {
    uint32_t sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += static_cast<uint32_t>((a[c] - b[c]) * (a[c] - b[c]));
    return sum;
}

// The 256 colours a block's pixels can take in an image, as the dump gives
// them.
std::array<Colour, 256> colours_of(const Bytes &rom, uint32_t palette) {
    std::array<Colour, 256> colours;
    for (unsigned i = 0; i < 256; ++i) {
        const uint32_t at = i < 192 ? palette + 2 * i : kRomDefaultWheel + 2 * (i - 192);
        const unsigned texel = rom[at] << 8 | rom[at + 1];
        colours[i] = {expand5(texel >> 11), expand5(texel >> 6 & 31), expand5(texel >> 1 & 31),
                      static_cast<uint8_t>(texel & 1 ? 255 : 0)};
    }
    return colours;
}

// The colour the import's matching gives an opaque own colour: its own when
// an entry has it, else the nearest opaque entry's, the lowest on ties.
Colour matched_colour(const std::array<Colour, 256> &colours, const Colour &own) {
    uint32_t best = UINT32_MAX;
    Colour nearest{};
    for (const Colour &c : colours) {
        if (c[3] == 0)
            continue;
        const uint32_t d = distance(own, c.data());
        if (d < best) {
            best = d;
            nearest = c;
        }
    }
    return nearest;
}

// What a fit warning states, and the same figures measured on a dump.
struct fit_figures {
    unsigned room = 0, changed = 0, distance = 0;
    std::string psnr;
    bool operator==(const fit_figures &) const = default;
};

std::ostream &operator<<(std::ostream &out, const fit_figures &f) {
    return out << "room " << f.room << ", " << f.changed << " changed, distance " << f.distance
               << ", PSNR " << f.psnr;
}

std::map<uint32_t, fit_figures> fit_warnings(const std::string &err) {
    static const std::regex line(
        "Warning: ([0-9A-F]+)\\.png: fitted into its room of ([0-9]+) bytes: ([0-9]+) pixels? "
        "changed, largest squared distance ([0-9]+), PSNR ([0-9.]+|inf) dB\n");
    std::map<uint32_t, fit_figures> warnings;
    for (std::sregex_iterator at(err.begin(), err.end(), line), end; at != end; ++at) {
        const std::smatch &m = *at;
        warnings[static_cast<uint32_t>(std::stoul(m[1], nullptr, 16))] = {
            static_cast<unsigned>(std::stoul(m[2])), static_cast<unsigned>(std::stoul(m[3])),
            static_cast<unsigned>(std::stoul(m[4])), m[5]};
    }
    return warnings;
}

// The figures of a dumped texture against the edit: the error of each
// opaque pixel against its own colour, the changes against what matching
// through the new image's palette gives. Transparent pixels must stay so.
fit_figures measure(const Bytes &edit, const Bytes &dumped, const std::array<Colour, 256> &colours,
                    unsigned room) {
    fit_figures f;
    f.room = room;
    uint64_t error = 0;
    unsigned opaque = 0;
    for (size_t k = 0; k < edit.size(); k += 4) {
        const Colour own = own_colour(&edit[k]);
        EXPECT_EQ(dumped[k + 3], own[3]) << "pixel " << k / 4 << " changed its kind";
        if (own[3] == 0)
            continue;
        ++opaque;
        const uint32_t d = distance(own, &dumped[k]);
        error += d;
        f.distance = std::max(f.distance, d);
        const Colour matched = matched_colour(colours, own);
        f.changed += !std::equal(matched.begin(), matched.begin() + 3, dumped.begin() + k);
    }
    char text[16] = "inf";
    if (error > 0) {
        std::snprintf(text, sizeof text, "%.1f",
                      10.0 * std::log10(255.0 * 255.0 * 3.0 * opaque / static_cast<double>(error)));
    }
    f.psnr = text;
    return f;
}

// HSV, hue in degrees.
void to_hsv(const uint8_t *p, double *h, double *s, double *v) {
    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
    *v = hi;
    *s = hi > 0 ? d / hi : 0;
    if (d == 0)
        *h = 0;
    else if (hi == r)
        *h = 60 * std::fmod((g - b) / d + 6, 6);
    else if (hi == g)
        *h = 60 * ((b - r) / d + 2);
    else
        *h = 60 * ((r - g) / d + 4);
}

void from_hsv(double h, double s, double v, uint8_t *p) {
    const double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1)), m = v - c;
    const int sector = static_cast<int>(h / 60) % 6;
    const double rgb[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
    for (int ch = 0; ch < 3; ++ch)
        p[ch] = static_cast<uint8_t>(std::lround(std::clamp(rgb[sector][ch] + m, 0.0, 1.0) * 255));
}

// The hue turned by 100 degrees and the picture lit from the right: value
// from 0.6 times at the left edge to 1.3 times at the right.
Bytes hue_shift_with_lighting(Bytes rgba) {
    for (size_t k = 0; k < rgba.size(); k += 4) {
        if (rgba[k + 3] < 128)
            continue;
        double h, s, v;
        to_hsv(&rgba[k], &h, &s, &v);
        const double light = 0.6 + 0.7 * static_cast<double>(k / 4 % 64) / 63;
        from_hsv(std::fmod(h + 100, 360), s, std::min(1.0, v * light), &rgba[k]);
    }
    return rgba;
}

// A decal of 16 x 10 opaque pixels at (0, 20), each of a colour of the
// list picked at random: noise that packs badly.
Bytes with_decal(Bytes rgba, const std::vector<Colour> &colours) {
    uint32_t state = 12345;
    for (int y = 20; y < 30; ++y) {
        for (int x = 0; x < 16; ++x) {
            state = state * 1103515245u + 12345u;
            std::copy_n(colours[(state >> 16) % colours.size()].begin(), 4,
                        rgba.begin() + 4 * (y * 64 + x));
        }
    }
    return rgba;
}

// The opaque colours only one entry of the palette holds.
std::vector<Colour> unique_colours(const std::array<Colour, 256> &colours) {
    std::vector<Colour> unique;
    for (const Colour &c : colours) {
        if (c[3] && std::count(colours.begin(), colours.end(), c) == 1)
            unique.push_back(c);
    }
    return unique;
}

class FitImport : public SampleImportTest {
  protected:
    std::map<uint32_t, Bytes> edit(const std::vector<uint32_t> &offsets,
                                   const std::function<Bytes(Bytes)> &change) {
        std::map<uint32_t, Bytes> edits;
        for (const uint32_t offset : offsets) {
            edits[offset] = change(pixels_of(png(offset)));
            write_rgba(png(offset), edits[offset]);
        }
        return edits;
    }

    // A decal in colours of the second character's palette.
    Bytes decal(Bytes rgba) const {
        return with_decal(std::move(rgba),
                          unique_colours(colours_of(sample.bytes, kSecondPalette)));
    }

    Bytes block_bytes(const Bytes &rom, uint32_t offset) const {
        return Bytes(rom.begin() + offset, rom.begin() + offset + block_at(offset).room);
    }
};

// The two edits of a user: a recolour of a whole character with -p, and a
// decal on one kart. Without -f textures are refused for their rooms, with
// the hint; with -f every one goes in, and the dump of the new image has
// what the warnings say.
TEST_F(FitImport, EditsOverTheirRoomsFitWithF) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::function<Bytes(Bytes)> change;
        bool whole_group;
    } cases[] = {
        {"a hue shift with lighting, -p", {"-p"}, hue_shift_with_lighting, true},
        {"a decal", {}, [&](Bytes p) { return decal(p); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dump(rom_path, karts);
        std::vector<uint32_t> edited = group(kSecondPalette);
        if (!c.whole_group)
            edited.resize(1);
        const auto edits = edit(edited, c.change);

        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out_path});
        const ProcessResult refused = import(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(": packed texture is "), std::string::npos) << refused.err;
        ASSERT_GE(refused.err.size(), kHint.size());
        EXPECT_EQ(refused.err.substr(refused.err.size() - kHint.size()), kHint);
        EXPECT_FALSE(fs::exists(out_path));

        args.insert(args.begin(), {"-f", "-v"});
        const ProcessResult r = import(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Hint"), std::string::npos);
        const std::map<uint32_t, fit_figures> warnings = fit_warnings(r.err);
        EXPECT_FALSE(warnings.empty()) << r.err;
        const Bytes out = read_file(out_path);
        const std::string again = dir.file("again");
        dump(out_path, again);
        for (const uint32_t offset : edited) {
            SCOPED_TRACE(hex(offset));
            const Bytes dumped = pixels_of(again + "/" + hex(offset) + ".png");
            const fit_figures measured = measure(
                edits.at(offset), dumped, colours_of(out, kSecondPalette), block_at(offset).room);
            if (warnings.count(offset)) {
                EXPECT_EQ(warnings.at(offset), measured);
                EXPECT_GT(measured.changed, 0u);
            }
            // Each texture's -v line gives its block's length.
            const Bytes block = block_bytes(out, offset);
            uint8_t indices[4096];
            uint32_t used = 0, extent = 0;
            ASSERT_EQ(rivtex::mio0_inflate_extent(block.data(), static_cast<uint32_t>(block.size()),
                                                  indices, &used, &extent),
                      4096);
            const std::regex line(hex(offset) + "\\.png: " + std::to_string(used) +
                                  " bytes, room " + std::to_string(block.size()) +
                                  (warnings.count(offset) ? "" : "(, equal colours exchanged)?") +
                                  "\n");
            EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
        }
        fs::remove_all(again);
        fs::remove(out_path);
    }
}

// Textures that fit are not touched by -f: an edit that fits beside one
// that needs the fit gets the block it gets without -f.
TEST_F(FitImport, TexturesThatFitKeepTheirBlocksWithF) {
    const uint32_t decalled = group(kSecondPalette)[0];
    const uint32_t other = sample.blocks[0].offset;
    ASSERT_NE(block_at(other).palette_offset, kSecondPalette);
    // The other kart with its red and blue swapped, which its palette
    // matches by nearest colours.
    edit({other}, [](Bytes p) {
        for (size_t k = 0; k < p.size(); k += 4)
            std::swap(p[k], p[k + 2]);
        return p;
    });
    ASSERT_EQ(import({"-p", "-o", out_path}).status, 0);
    const Bytes alone = read_file(out_path);
    edit({decalled}, [&](Bytes p) { return decal(p); });
    const ProcessResult r = import({"-p", "-f", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fit_warnings(r.err).size(), 1u) << r.err;
    const Bytes both = read_file(out_path);
    EXPECT_TRUE(block_bytes(both, other) == block_bytes(alone, other));
    EXPECT_FALSE(block_bytes(both, decalled) == block_bytes(sample.bytes, decalled));
}

// The same bytes and messages on one thread and on eight.
TEST_F(FitImport, TheSameFitOnAnyNumberOfThreads) {
    edit(group(kSecondPalette), hue_shift_with_lighting);
    std::vector<ProcessResult> runs;
    std::vector<Bytes> images;
    for (const char *threads : {"1", "8"}) {
        set_environment("RIVTEX_THREADS", threads);
        runs.push_back(import({"-p", "-f", "-v", "-o", out_path}));
        set_environment("RIVTEX_THREADS", nullptr);
        ASSERT_EQ(runs.back().status, 0) << runs.back().err;
        images.push_back(read_file(out_path));
    }
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_TRUE(images[0] == images[1]);
}

TEST_F(FitImport, DryRunReportsTheFitsAndWritesNothing) {
    edit({group(kSecondPalette)[0]}, [&](Bytes p) { return decal(p); });
    const ProcessResult r = import({"-p", "-n", "-f", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fit_warnings(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out.rfind("Would import 1 texture into", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(out_path));
}

TEST_F(FitImport, ExactAndFitContradict) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-x", "-f"}, {"--fit", "--exact"}, {"-fx"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", out_path});
        const ProcessResult r = import(all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("-x and -f contradict: -x refuses any change to a colour, -f makes "
                              "some\nUsage: rivtex-import ",
                              0),
                  0u)
            << r.err;
        EXPECT_FALSE(fs::exists(out_path));
    }
}

// A decal of colours the palette holds at several entries, just too big
// for the room as matched: exchanging entries of equal colours fits it,
// without -f and without a warning, and the dump is the edit exactly.
TEST_F(FitImport, EqualColoursExchangedFitWithoutF) {
    const uint32_t offset = group(kSecondPalette)[1];
    const rivtex::rom::texture_block &block = block_at(offset);
    const std::array<Colour, 256> colours = colours_of(sample.bytes, kSecondPalette);
    std::array<uint16_t, 256> entries;
    for (unsigned i = 0; i < 256; ++i) {
        const uint32_t at = i < 192 ? kSecondPalette + 2 * i : kRomDefaultWheel + 2 * (i - 192);
        entries[i] = static_cast<uint16_t>(sample.bytes[at] << 8 | sample.bytes[at + 1]);
    }
    // The opaque entries whose colour another entry holds too.
    std::vector<uint8_t> shared;
    for (unsigned i = 0; i < 256; ++i) {
        if (colours[i][3] && std::count(colours.begin(), colours.end(), colours[i]) > 1)
            shared.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_GE(shared.size(), 4u);
    Bytes current(4096);
    ASSERT_TRUE(rivtex::rom::read_indices(
        sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()), block, current.data()));
    // Texels given shared colours one by one, the entry the matching gives
    // (the lowest of the colour): until the smallest block is over the room
    // and the exchange still fits.
    Bytes indices = current, exchanged(4096), packed(MIO0_MAX_BLOCK_SIZE(4096));
    bool found = false;
    uint32_t state = 7;
    for (int step = 0; step < 4096 && !found; ++step) {
        state = state * 1103515245u + 12345u;
        const uint32_t k = state >> 8 & 4095;
        if (!colours[indices[k]][3])
            continue;
        const Colour &c = colours[shared[(state >> 20) % shared.size()]];
        indices[k] =
            static_cast<uint8_t>(std::find(colours.begin(), colours.end(), c) - colours.begin());
        if (mio0_compress_smallest(indices.data(), 4096, packed.data()) <=
            static_cast<int32_t>(block.room))
            continue;
        std::vector<uint16_t> own(4096);
        for (size_t n = 0; n < 4096; ++n)
            own[n] = entries[indices[n]];
        const fit_input input = {indices.data(), own.data(), entries.data(), 4096,
                                 static_cast<int32_t>(block.room)};
        found = fit_equal_colours(&input, exchanged.data(), packed.data()) > 0;
        if (!found)
            break;
    }
    ASSERT_TRUE(found) << "no edit the exchange fits";
    Bytes pixels;
    for (const uint8_t index : indices)
        pixels.insert(pixels.end(), colours[index].begin(), colours[index].end());
    write_rgba(png(offset), pixels);

    const ProcessResult r = import({"-v", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::regex line(hex(offset) + "\\.png: [0-9]+ bytes, room " + std::to_string(block.room) +
                          ", equal colours exchanged\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    const std::string again = dir.file("again");
    dump(out_path, again);
    EXPECT_TRUE(pixels_of(again + "/" + hex(offset) + ".png") == pixels);
    // -f changes nothing of it.
    const Bytes without = read_file(out_path);
    ASSERT_EQ(import({"-f", "-o", out_path}).status, 0);
    EXPECT_TRUE(read_file(out_path) == without);
}

// A room no picture of the texture's kinds fits: the block of a flat
// texture followed at once by the next block, and an edit whose
// transparent and opaque pixels are noise.
TEST(FitImportRooms, ATextureNoFitCanPlaceIsRefusedWithItsRoom) {
    TempDir dir;
    const std::string rom_path = dir.file("rom.z64"), karts = dir.file("karts");
    const Bytes flat = fill_block(1);
    const uint32_t next = kRomScanStart + ((static_cast<uint32_t>(flat.size()) + 3) & ~3u);
    // Entry 0 transparent, the others opaque greys.
    Bytes palette(384), wheel(128);
    for (unsigned i = 1; i < 192; ++i) {
        const unsigned v = i % 32, texel = v << 11 | v << 6 | v << 1 | 1;
        palette[2 * i] = static_cast<uint8_t>(texel >> 8);
        palette[2 * i + 1] = static_cast<uint8_t>(texel);
    }
    for (unsigned i = 0; i < 64; ++i)
        wheel[2 * i + 1] = 1;  // opaque black
    RomImage rom;
    rom.put(kRomCharacterPalettes[0], palette).put(kRomDefaultWheel, wheel);
    rom.put(kRomScanStart, flat).put(next, fill_block(2));
    rom.write(rom_path);
    ASSERT_EQ(run_rivtex({"-d", karts, rom_path}).status, 0);
    const std::string file = karts + "/" + hex(kRomScanStart) + ".png";
    Bytes pixels = pixels_of(file);
    uint32_t state = 99;
    for (size_t k = 0; k < pixels.size(); k += 4) {
        state = state * 1103515245u + 12345u;
        pixels[k + 3] = state >> 16 & 1 ? 255 : 0;
    }
    write_rgba(file, pixels);
    const std::string out = dir.file("out.z64");
    for (const bool fit : {false, true}) {
        SCOPED_TRACE(fit ? "with -f" : "without -f");
        std::vector<std::string> args = {"-d", karts, "-o", out, rom_path};
        if (fit)
            args.insert(args.begin(), "-f");
        const ProcessResult r = run_import(args);
        EXPECT_EQ(r.status, 1);
        const std::regex refused(hex(kRomScanStart) +
                                 "\\.png: packed texture is [0-9]+ bytes, room is " +
                                 std::to_string(next - kRomScanStart) +
                                 " \\([0-9]+ over\\)\nNothing written: 1 texture could not be "
                                 "imported\n" +
                                 (fit ? "" : std::regex_replace(kHint, std::regex("[.]"), "\\.")));
        EXPECT_TRUE(std::regex_match(r.err, refused)) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
