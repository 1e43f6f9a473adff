// rivtex-import -p and palette files as a user meets them: recolour karts,
// edit palettes as pictures, import, dump again.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Drives the importer over dumped texture and palette pictures that have been recoloured, and
// judges it by exit status, messages, the bytes it writes and a new dump of the result. The usual
// path is to read pixels from the dump in karts, overwrite the PNG, import into out_path, dump
// that image to again and compare. Pictures that should merely follow their palette are compared
// pixel for pixel, edited ones by their nearest five-bit colours. Since edits overwrite the dump,
// anything derived from an original picture must be read before that picture is changed.
constexpr uint32_t kFirstPalette = 0x1E006C;

// rgba holds four bytes a pixel, row by row, so the default size takes 16384 bytes. A failed
// ASSERT leaves this helper but not the calling test, which is marked failed and runs on.
void write_rgba(const std::string &path, const Bytes &rgba, uint32_t width = 64,
                uint32_t height = 64) {
    png_image_data image;
    image.width = width;
    image.height = height;
    image.color_type = PNG_COLOR_TYPE_RGBA;
    image.samples = rgba;
    ASSERT_TRUE(write_png_file(path, image)) << path;
}

// The division truncates: 1 gives 8, 16 gives 131, 31 gives 255. v must be 0 to 31, as 32 would
// give 263 and wrap in the cast.
uint8_t expand5(unsigned v) {
    return static_cast<uint8_t>(v * 255 / 31);
}

// The own colour of a pixel, stated apart from the program: each channel
// the expansion nearest it (the lower on a tie), alpha 255 or 0.
Bytes own_colour(const uint8_t *p) {
    // Alpha 127 is transparent and 128 opaque. All transparent pixels map to one value, so the
    // colour hidden under them cannot make two pictures differ.
    if (p[3] < 128)
        return {0, 0, 0, 0};
    Bytes out;
    for (int c = 0; c < 3; ++c) {
        unsigned best = 0;
        for (unsigned v = 1; v < 32; ++v) {
            // The strict comparison keeps the lower step on a tie: 12 is 4 away from both 8 (step
            // 1) and 16 (step 2), and stays with step 1. The bytes promote to int, so the
            // differences may be negative before abs.
            if (std::abs(expand5(v) - p[c]) < std::abs(expand5(best) - p[c]))
                best = v;
        }
        out.push_back(expand5(best));
    }
    out.push_back(255);
    return out;
}

// Pixels compared as the dump shows them: transparent ones by alpha alone.
bool same_own_colours(const Bytes &a, const Bytes &b) {
    // Checked first because the loop indexes b by the length of a.
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k += 4) {
        if (own_colour(&a[k]) != own_colour(&b[k]))
            return false;
    }
    return true;
}

// Red and blue swapped: a red kart turns blue.
Bytes red_to_blue(Bytes rgba) {
    // Works on a copy, so the caller's picture stays as it was. Alpha at k + 3 is left alone.
    for (size_t k = 0; k < rgba.size(); k += 4)
        std::swap(rgba[k], rgba[k + 2]);
    return rgba;
}

// Channels rotated: red to green to blue to red.
Bytes rotated(Bytes rgba) {
    // The third byte moves to the front and the other two shift up: (200, 10, 30) becomes (30,
    // 200, 10). The range ends before k + 3, which keeps alpha in place.
    for (size_t k = 0; k < rgba.size(); k += 4)
        std::rotate(rgba.begin() + k, rgba.begin() + k + 2, rgba.begin() + k + 3);
    return rgba;
}

// Every opaque pixel a new colour from a smooth gradient over the picture,
// with its shade kept: more colours than a palette holds.
Bytes gradient(Bytes rgba, int seed) {
    for (size_t k = 0; k < rgba.size(); k += 4) {
        if (rgba[k + 3] < 128)
            continue;
        // The position comes from the pixel's index in a picture 64 wide: pixel 130 is x 2, y 2.
        // Other widths would skew the gradient.
        const int x = static_cast<int>(k / 4 % 64), y = static_cast<int>(k / 4 / 64);
        const int shade = (rgba[k] + rgba[k + 1] + rgba[k + 2]) / 3;
        // Columns are 4 apart and the seed shifts them round: x 40 with seed 3 is 160 + 120 = 280,
        // which wraps to 24. Different seeds pair reds and greens differently, so several edited
        // textures add to the number of colours.
        rgba[k] = static_cast<uint8_t>((x * 4 + seed * 40) % 256);
        rgba[k + 1] = static_cast<uint8_t>((y * 4 + seed * 70) % 256);
        rgba[k + 2] = static_cast<uint8_t>(shade);
    }
    return rgba;
}

// Adds to SampleImportTest the ways to edit a dump and to tell which bytes of an image changed.
// The offsets passed to these helpers are ROM offsets, and png(offset) is both the source and the
// target of an edit.
class PaletteImport : public SampleImportTest {
  protected:
    // The dump's pixels of a texture with the character entries' colours
    // swapped red for blue; the wheels stay.
    Bytes character_red_to_blue(uint32_t offset) const {
        // Reads the file as it now stands on disk, so for a true expectation the texture's picture
        // must not have been overwritten yet.
        Bytes pixels = pixels_of(png(offset));
        const Bytes swapped = red_to_blue(pixels);
        for (const auto &b : sample.blocks) {
            // The offset test sits in the loop condition, so blocks at other offsets run zero
            // times. 4096 is the 64 x 64 pixels of a texture, one index each.
            for (size_t k = 0; b.offset == offset && k < 4096; ++k) {
                // Indices 0 to 191 go through the character palette, the 64 from 192 up through
                // the wheel palette, which these edits must not recolour.
                if (b.indices[k] < 192)
                    std::copy_n(swapped.begin() + 4 * k, 4, pixels.begin() + 4 * k);
            }
        }
        return pixels;
    }

    std::string palette_file(uint32_t offset) const {
        return karts + "/palette-" + hex(offset) + ".png";
    }

    // Writes edit(pixels of the dump) over each texture's file.
    std::map<uint32_t, Bytes> edit(const std::vector<uint32_t> &offsets,
                                   const std::function<Bytes(Bytes, size_t)> &change) {
        std::map<uint32_t, Bytes> edits;
        for (size_t n = 0; n < offsets.size(); ++n) {
            // Pixels are read before the file is overwritten, and the map keeps what was written
            // for comparing with a later dump. The second argument is the position in offsets,
            // which lets a caller vary the change from texture to texture.
            edits[offsets[n]] = change(pixels_of(png(offsets[n])), n);
            write_rgba(png(offsets[n]), edits[offsets[n]]);
        }
        return edits;
    }

    // The palette's 192 entries as the dump's colours, 16 x 12.
    Bytes palette_picture(const Bytes &rom, uint32_t offset) const {
        Bytes rgba;
        for (uint32_t i = 0; i < 192; ++i) {
            // Entries are big-endian, with five bits each of red, green and blue and then one
            // alpha bit. Bytes F8 01 make 0xF801: red 31, green 0, blue 0, opaque, so (255, 0, 0,
            // 255).
            const unsigned texel = rom[offset + 2 * i] << 8 | rom[offset + 2 * i + 1];
            rgba.insert(rgba.end(),
                        {expand5(texel >> 11), expand5(texel >> 6 & 31), expand5(texel >> 1 & 31),
                         static_cast<uint8_t>(texel & 1 ? 255 : 0)});
        }
        return rgba;
    }

    // Bytes that differ between the sample and out outside the palette's
    // 384 bytes and the rooms of the given blocks.
    size_t differing_elsewhere(const Bytes &out, uint32_t palette,
                               const std::vector<uint32_t> &rooms) const {
        // Marks the bytes that are allowed to change. The palette and rooms must lie inside out,
        // and out must be no longer than the sample, since the indexing is unchecked.
        std::vector<bool> inside(out.size(), false);
        for (uint32_t k = 0; k < 384; ++k)
            inside[palette + k] = true;
        for (const uint32_t offset : rooms) {
            // The whole room is exempt, however much of it the new block fills.
            for (uint32_t k = 0; k < block_at(offset).room; ++k)
                inside[offset + k] = true;
        }
        size_t differing = 0;
        for (size_t k = 0; k < out.size(); ++k)
            differing += !inside[k] && out[k] != sample.bytes[k];
        return differing;
    }

    // Compares two-byte entries at the same offset in both images. An entry counts once whether
    // one or both of its bytes differ.
    static size_t entries_changed(const Bytes &a, const Bytes &b, uint32_t palette) {
        size_t changed = 0;
        for (uint32_t i = 0; i < 192; ++i) {
            changed += a[palette + 2 * i] != b[palette + 2 * i] ||
                       a[palette + 2 * i + 1] != b[palette + 2 * i + 1];
        }
        return changed;
    }
};

// Each edit comes back with exactly its own colours; only the palette and
// the group's blocks change, and the palette only at entries given new
// colours.
TEST_F(PaletteImport, RecolouredKartsKeepTheirColours) {
    const struct {
        const char *name;
        uint32_t palette;
        Bytes (*recolour)(Bytes);
    } cases[] = {
        {"the red kart turned blue", kFirstPalette, red_to_blue},
        {"the second character's karts with channels rotated", 0x2728A0, rotated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dump puts back the pictures the previous case edited; otherwise its palette
        // would be imported again and the count of 1 palette would not hold.
        dump(rom_path, karts);
        const std::vector<uint32_t> edited = group(c.palette);
        const auto edits = edit(edited, [&](Bytes p, size_t) { return c.recolour(p); });

        // Without -p the palette stays fixed: the import still succeeds, but warns that colours
        // were replaced. This shows the edit really needs new entries.
        const ProcessResult without = import({"-o", out_path});
        ASSERT_EQ(without.status, 0) << without.err;
        EXPECT_NE(without.err.find("not in the palette and take"), std::string::npos);

        // With -x a colour that does not fit is an error, so status 0 and an empty error stream
        // mean that all the new colours got entries of their own.
        const ProcessResult r = import({"-p", "-x", "-v", "-o", out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        unsigned colours = 0, free_entries = 0;
        const std::string line = "palette 0x" + hex(c.palette) + ": ";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The reported counts are read back so that the number of new colours can be held against
        // the entries that really changed in the image.
        ASSERT_EQ(std::sscanf(r.out.c_str() + at + line.size(), "%u new colours in %u free entries",
                              &colours, &free_entries),
                  2)
            << r.out;
        EXPECT_LE(colours, free_entries);
        EXPECT_NE(r.out.find("Imported " + std::to_string(edited.size()) + " texture" +
                             (edited.size() == 1 ? "" : "s") + " and 1 palette into"),
                  std::string::npos)
            << r.out;

        const Bytes out = read_file(out_path);
        EXPECT_EQ(differing_elsewhere(out, c.palette, edited), 0u);
        // Equality checks both ways: no new colour was left out, and no entry was rewritten
        // without being given one.
        EXPECT_EQ(entries_changed(out, sample.bytes, c.palette), colours);

        const std::string again = dir.file("again");
        dump(out_path, again);
        for (const uint32_t offset : group(c.palette)) {
            const Bytes now = pixels_of(again + "/" + hex(offset) + ".png");
            if (edits.count(offset)) {
                EXPECT_TRUE(same_own_colours(now, edits.at(offset))) << hex(offset);
            } else {
                EXPECT_TRUE(now == pixels_of(png(offset))) << hex(offset);
            }
        }
        // The next case dumps into the same directory and must not find this one's pictures there.
        fs::remove_all(again);
    }
}

// With nothing edited, -p must be a no-op down to the byte, and even -v must not mention a
// palette.
TEST_F(PaletteImport, UnchangedTexturesKeepTheirBytesWithP) {
    const ProcessResult plain = import({"-p", "-v", "-o", out_path});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(read_file(out_path) == sample.bytes);
    EXPECT_EQ(plain.out.find("palette"), std::string::npos) << plain.out;

    // One edit; every other texture keeps its bytes and its colours.
    const uint32_t offset = group(kFirstPalette)[2];
    edit({offset}, [](Bytes p, size_t) { return red_to_blue(p); });
    ASSERT_EQ(import({"-p", "-o", out_path}).status, 0);
    const Bytes out = read_file(out_path);
    EXPECT_EQ(differing_elsewhere(out, kFirstPalette, {offset}), 0u);
    const std::string again = dir.file("again");
    dump(out_path, again);
    for (const auto &b : blocks.blocks) {
        if (b.offset != offset) {
            // Compares whole PNG files. Textures that share the palette with the edited one can
            // match only if the new colours stayed out of the entries they draw with.
            EXPECT_TRUE(read_file(again + "/" + hex(b.offset) + ".png") == read_file(png(b.offset)))
                << hex(b.offset);
        }
    }
}

TEST_F(PaletteImport, APartialRecolourMergesWithAWarningOrFailsWithX) {
    const std::vector<uint32_t> textures = group(kFirstPalette);
    const std::vector<uint32_t> edited(textures.begin(), textures.begin() + 3);
    // Takes three textures, so the group must have at least that many. The position serves as the
    // seed, giving each its own gradient.
    edit(edited, [](Bytes p, size_t n) { return gradient(p, static_cast<int>(n)); });

    // With -x too many colours is a refusal: status 1 and no output file. The two counts in the
    // message are kept, as the run without -x must report the same ones.
    const ProcessResult exact = import({"-p", "-x", "-o", out_path});
    EXPECT_EQ(exact.status, 1);
    unsigned needed = 0, free_entries = 0;
    ASSERT_EQ(std::sscanf(exact.err.c_str(),
                          "palette 0x1E006C: %u new colours do not fit its %u free entries\n",
                          &needed, &free_entries),
              2)
        << exact.err;
    EXPECT_GT(needed, free_entries);
    EXPECT_NE(exact.err.find("\nNothing written: 1 palette could not be imported\n"),
              std::string::npos)
        << exact.err;
    EXPECT_FALSE(fs::exists(out_path));

    const ProcessResult merged = import({"-p", "-v", "-o", out_path});
    ASSERT_EQ(merged.status, 0) << merged.err;
    unsigned count = 0, of = 0, room = 0, distance = 0;
    ASSERT_EQ(std::sscanf(merged.err.c_str(),
                          "Warning: palette 0x1E006C: %u of %u new colours do not fit its %u free "
                          "entries and take the nearest colour (squared distance up to %u)\n",
                          &count, &of, &room, &distance),
              4)
        << merged.err;
    // A single newline means the merge warning is the whole error output.
    EXPECT_EQ(std::count(merged.err.begin(), merged.err.end(), '\n'), 1) << merged.err;
    EXPECT_EQ(of, needed);
    EXPECT_EQ(room, free_entries);
    // The free entries can match at most that many new colours exactly, so at least the excess
    // must be approximated. With 300 colours and 100 free entries, that is 200 or more.
    EXPECT_GE(count, needed - free_entries);
    EXPECT_GT(distance, 0u);
    EXPECT_NE(
        merged.out.find("palette 0x1E006C: " + std::to_string(needed) + " colours merged into " +
                        std::to_string(free_entries) + " free entries\n"),
        std::string::npos)
        << merged.out;
    const Bytes first = read_file(out_path);
    EXPECT_EQ(differing_elsewhere(first, kFirstPalette, edited), 0u);
    // Entries that are not free must keep their bytes, so the free count is the ceiling for
    // changes.
    EXPECT_LE(entries_changed(first, sample.bytes, kFirstPalette), free_entries);

    // The same bytes again.
    ASSERT_EQ(import({"-p", "-o", out_path}).status, 0);
    EXPECT_TRUE(read_file(out_path) == first);
}

TEST_F(PaletteImport, APaletteFileAloneRecoloursTheGroup) {
    const std::vector<uint32_t> textures = group(kFirstPalette);
    // Equal to the palette as it stands, transparent entries with any colour.
    Bytes picture = palette_picture(sample.bytes, kFirstPalette);
    // Changes the colour hidden under alpha 0. The file must still be reported as unchanged, so
    // such colours may not count as an edit.
    for (size_t k = 0; k < picture.size(); k += 4) {
        if (picture[k + 3] == 0)
            picture[k] = picture[k + 1] = picture[k + 2] = 0x77;
    }
    write_rgba(palette_file(kFirstPalette), picture, 16, 12);
    const ProcessResult same = import({"-v", "-o", out_path});
    ASSERT_EQ(same.status, 0) << same.err;
    // rfind with position 0 can match only at the start, so this tests for a prefix: the palette
    // line must come first.
    EXPECT_EQ(same.out.rfind("palette-1E006C.png: unchanged\n", 0), 0u) << same.out;
    EXPECT_TRUE(read_file(out_path) == sample.bytes);

    // Gray 0x77 is the same after the swap, so the transparent entries remain unchanged here too.
    write_rgba(palette_file(kFirstPalette), red_to_blue(picture), 16, 12);
    // A palette file is read with or without -p, and both runs must give the same result.
    for (const bool with_p : {false, true}) {
        SCOPED_TRACE(with_p ? "with -p" : "without -p");
        std::vector<std::string> args = {"-x", "-v", "-o", out_path};
        if (with_p)
            args.insert(args.begin(), "-p");
        const ProcessResult r = import(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes out = read_file(out_path);
        const size_t changed = entries_changed(out, sample.bytes, kFirstPalette);
        // Guards the test itself: a palette of mostly grays would survive the swap and prove
        // little.
        EXPECT_GT(changed, 100u);
        EXPECT_EQ(
            r.out.rfind("palette-1E006C.png: " + std::to_string(changed) + " entries changed\n", 0),
            0u)
            << r.out;
        // The pictures in karts still show the old colours, yet they must not be taken for edits
        // once the palette changes beneath them.
        EXPECT_NE(r.out.find("Imported 0 textures and 1 palette into"), std::string::npos);
        // The empty list exempts no room, so the blocks, and with them the indices, must be
        // untouched.
        EXPECT_EQ(differing_elsewhere(out, kFirstPalette, {}), 0u);
        const std::string again = dir.file("again");
        dump(out_path, again);
        for (const uint32_t offset : textures) {
            EXPECT_TRUE(pixels_of(again + "/" + hex(offset) + ".png") ==
                        character_red_to_blue(offset))
                << hex(offset);
        }
        fs::remove_all(again);
    }
}

TEST_F(PaletteImport, APaletteFileWithEditedTextures) {
    const std::vector<uint32_t> textures = group(kFirstPalette);
    const Bytes picture = red_to_blue(palette_picture(sample.bytes, kFirstPalette));
    write_rgba(palette_file(kFirstPalette), picture, 16, 12);
    // The first texture drawn in the new palette's colours, the second in
    // colours neither palette has.
    const auto edits = edit({textures[0], textures[1]}, [&](Bytes p, size_t n) {
        // The first texture ignores p and is built from its own dump, which edit has not yet
        // overwritten at this point.
        return n == 0 ? character_red_to_blue(textures[0]) : gradient(p, 3);
    });

    // Textures are matched against the palette file's colours, not the ROM's. The first fits them
    // and is not named; the second fits neither palette and fails under -x.
    const ProcessResult plain = import({"-x", "-o", out_path});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find(hex(textures[1]) + ".png: "), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find(hex(textures[0]) + ".png: "), std::string::npos) << plain.err;

    // With -p the second texture's colours go into free entries on top of the palette file.
    // Without -x they may be merged, so the first texture alone is compared by its own colours
    // below.
    const ProcessResult r = import({"-p", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string again = dir.file("again");
    dump(out_path, again);
    const Bytes out = read_file(out_path);
    EXPECT_EQ(differing_elsewhere(out, kFirstPalette, {textures[0], textures[1]}), 0u);
    EXPECT_TRUE(same_own_colours(pixels_of(again + "/" + hex(textures[0]) + ".png"),
                                 edits.at(textures[0])));
    for (size_t n = 2; n < textures.size(); ++n) {
        // Untouched: the new palette's colours through the old indices.
        EXPECT_TRUE(pixels_of(again + "/" + hex(textures[n]) + ".png") ==
                    character_red_to_blue(textures[n]))
            << hex(textures[n]);
    }
}

TEST_F(PaletteImport, BadPaletteFiles) {
    const std::string name = "palette-1E006C.png";
    const std::string closing = "Nothing written: 1 palette could not be imported\n";
    Bytes off_grid = palette_picture(sample.bytes, kFirstPalette);
    // Pixel 17 of a picture 16 wide is (1, 1), and byte 68 is its red. Expansions lie at least 8
    // apart, so a change of 1 leaves the grid while the old value stays the nearest.
    off_grid[4 * 17] ^= 1;
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
        std::vector<std::string> args;
        // The whole expected error output. When empty, the wording is left open, and just the file
        // name, the closing line and the count of two lines are checked.
        std::string err;
    } cases[] = {
        {"wrong size",
         [](const std::string &path) { write_rgba(path, Bytes(16 * 16 * 4, 255), 16, 16); },
         {},
         name + ": image is 16 x 16, palette files are 16 x 12\n" + closing},
        {"not a picture", [](const std::string &path) { write_text(path, "text"); }, {}, ""},
        {"not RGBA16 colours with -x",
         [&](const std::string &path) { write_rgba(path, off_grid, 16, 12); },
         {"-x"},
         name + ": 1 pixel is not an RGBA16 colour; the first, at (1, 1), is #" +
             [&] {
                 // The message quotes the pixel as it stands in the file, not the colour it would
                 // be rounded to.
                 char text[16];
                 std::snprintf(text, sizeof text, "%02X%02X%02X%02X", off_grid[68], off_grid[69],
                               off_grid[70], off_grid[71]);
                 return std::string(text);
             }() +
             "\n" + closing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(palette_file(kFirstPalette));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out_path});
        const ProcessResult r = import(args);
        EXPECT_EQ(r.status, 1);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - closing.size()), closing) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        }
        // Holds across the loop because no case here writes output; the import that succeeds must
        // stay after it.
        EXPECT_FALSE(fs::exists(out_path));
    }

    // Without -x the off-grid pixel takes its own colour.
    write_rgba(palette_file(kFirstPalette), off_grid, 16, 12);
    ASSERT_EQ(import({"-o", out_path}).status, 0);
    EXPECT_TRUE(read_file(out_path) == sample.bytes);

    // Names that are no palette's are named and not read.
    if (kOnWindows)
        return;  // there palette-1e006c.png is palette-1E006C.png
    fs::remove(palette_file(kFirstPalette));
    write_text(karts + "/palette-ABC.png", "stray");
    // Neither stray is a picture, so reading one would fail the import as in the second case
    // above. Status 0 shows they were skipped.
    write_text(karts + "/palette-1e006c.png", "stray");
    const ProcessResult strays = import({"-o", out_path});
    ASSERT_EQ(strays.status, 0) << strays.err;
    EXPECT_EQ(strays.err,
              "Warning: palette-ABC.png: no texture is coloured through a palette at 0xABC\n"
              "Warning: palette-1e006c.png: not read; the palette at 0x1E006C is read from "
              "palette-1E006C.png\n");
}

// A wheel palette inside the character palette would change every
// texture's wheels with it.
TEST_F(PaletteImport, APaletteOverTheWheelPaletteIsRefused) {
    // Byte 256 is entry 128, so the wheel's 64 entries take up exactly entries 128 to 191 of the
    // character palette.
    const uint32_t wheel = kFirstPalette + 256;
    ASSERT_EQ(run_rivtex({"-w", "0x" + hex(wheel), "-d", karts, rom_path}).status, 0);
    write_rgba(palette_file(kFirstPalette),
               red_to_blue(palette_picture(sample.bytes, kFirstPalette)), 16, 12);
    // Takes the same -w as the dump, so that the pictures were coloured through the wheel the
    // import uses.
    const ProcessResult r = import({"-w", "0x" + hex(wheel), "-o", out_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Nothing written: palette 0x1E006C overlaps the wheel palette at 0x" +
                         hex(wheel) + "\n");
    EXPECT_FALSE(fs::exists(out_path));
}

// New entries that would spell a block's mark where the scan looks are
// refused by the check.
TEST_F(PaletteImport, APaletteThatWouldMakeAMarkIsRefused) {
    // Entry 189 "O0", a transparent colour the textures do not use; entry
    // 188 then made "MI" by the palette file.
    Bytes bytes = sample.bytes;
    bytes[kFirstPalette + 2 * 189] = 'O';
    bytes[kFirstPalette + 2 * 189 + 1] = '0';
    // The changed image replaces the sample, and the dump is taken again so that its pictures
    // match the ROM being imported.
    write_file(rom_path, bytes);
    dump(rom_path, karts);
    Bytes picture = palette_picture(bytes, kFirstPalette);
    // 0x4D49 splits into red 9, green 21, blue 4 and alpha bit 1, so the pixel is (74, 172, 32,
    // 255) and packs back to the same two bytes. Followed by entry 189, it completes the mark.
    const unsigned mi = 'M' << 8 | 'I';
    std::copy_n(Bytes{expand5(mi >> 11), expand5(mi >> 6 & 31), expand5(mi >> 1 & 31), 255}.begin(),
                4, picture.begin() + 4 * 188);
    write_rgba(palette_file(kFirstPalette), picture, 16, 12);
    const ProcessResult r = import({"-o", out_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Nothing written: the new colours of palette 0x1E006C make \"MIO0\" where the scan "
              "looks for blocks\n");
    EXPECT_FALSE(fs::exists(out_path));
}

// A texture left as it is whose block holds a palette's bytes is read
// through the new colours, so a palette file that changes them is refused.
TEST_F(PaletteImport, ANewPaletteInsideAnUntouchedBlockIsRefused) {
    const uint32_t palette = kRomCharacterPalettes[1];
    const uint32_t at = palette - 1024;  // its literals, from at + 528, hold the palette
    RomImage image;
    // All indices are 0, so the palette's bytes inside the block are 0 as well. The palette starts
    // at literal 1024 - 528 = 496.
    image.put(at, literal_block(Bytes(4096, 0)));
    const std::string rom = dir.file("inside.z64"), to = dir.file("inside");
    image.write(rom);
    dump(rom, to);
    // With no picture to import, the texture counts as left as it is.
    fs::remove(to + "/" + hex(at) + ".png");
    Bytes picture = palette_picture(image.bytes(), palette);
    // Opaque red packs to F8 01, so literals 496 and 497 turn from 0 into 248 and 1. The block
    // would then unpack to other indices than before.
    std::copy_n(Bytes{255, 0, 0, 255}.begin(), 4, picture.begin());
    write_rgba(to + "/palette-" + hex(palette) + ".png", picture, 16, 12);
    const ProcessResult r = run_import({"-d", to, "-o", out_path, rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Nothing written: the new image does not scan back to the intended textures\n");
    EXPECT_FALSE(fs::exists(out_path));
}

// A palette without a transparent entry: transparent pixels need one, and
// it takes the lowest free entry before the new colours.
TEST(PaletteImportKinds, TransparentPixelsGetAnEntryWhenNoneIsTransparent) {
    TempDir dir;
    const std::string rom_path = dir.file("rom.z64"), karts = dir.file("karts");
    RomImage rom;
    Bytes palette, wheel;
    for (unsigned i = 0; i < 192; ++i) {
        // A gray ramp repeated six times over the 192 entries, with the low bit set throughout, so
        // no entry is transparent.
        const unsigned v = i % 32, texel = v << 11 | v << 6 | v << 1 | 1;
        palette.insert(palette.end(),
                       {static_cast<uint8_t>(texel >> 8), static_cast<uint8_t>(texel)});
    }
    for (unsigned i = 0; i < 64; ++i)
        wheel.insert(wheel.end(), {0x00, 0x01});  // opaque black
    Bytes indices(4096);
    // Uses entries 1 to 31 and leaves 0 and 32 to 191 unused, which gives the 161 free entries
    // expected below.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k % 31 + 1);
    rom.put(kRomCharacterPalettes[0], palette).put(kRomDefaultWheel, wheel);
    rom.put(kRomScanStart, literal_block(indices));
    rom.write(rom_path);
    ASSERT_EQ(run_rivtex({"-d", karts, rom_path}).status, 0);
    const std::string file = karts + "/" + hex(kRomScanStart) + ".png";
    Bytes pixels = pixels_of(file);
    for (size_t k = 0; k < 64 * 4; k += 4)
        pixels[k + 3] = 0;  // the first row transparent
    // 64 pixels in a row run through all 31 indices, so each gray in use appears here. White
    // already has red 255 and needs no new entry.
    for (size_t k = 64 * 4; k < 128 * 4; k += 4)
        pixels[k] = 255;  // the second row redder
    write_rgba(file, pixels);

    const std::string out = dir.file("out.z64");
    const ProcessResult r = run_import({"-p", "-x", "-v", "-d", karts, "-o", out, rom_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t colours = 1 + 30;  // the transparent kind and a red of each gray but white
    EXPECT_EQ(r.out.rfind("palette 0x1E006C: " + std::to_string(colours) +
                              " new colours in 161 free entries\n",
                          0),
              0u)
        << r.out;
    const Bytes written = read_file(out);
    // Entry 0 was opaque black, 00 01, and must now be 00 00. The transparent entry is placed
    // before the reds, so it gets the lowest free place.
    EXPECT_EQ(written[kRomCharacterPalettes[0]], 0);
    EXPECT_EQ(written[kRomCharacterPalettes[0] + 1], 0) << "entry 0, the lowest free, transparent";
    const std::string again = dir.file("again");
    ASSERT_EQ(run_rivtex({"-d", again, out}).status, 0);
    EXPECT_TRUE(same_own_colours(pixels_of(again + "/" + hex(kRomScanStart) + ".png"), pixels));
}

}  // namespace
