// The whole dump, as a user runs it: ROM images in, PNG files out, every
// pixel checked against colours worked out here from the palette bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/png_oracle.h"
#include "tests/support/rom_builder.h"
#include "tests/support/test_support.h"
#include "rom/testing/sample_rom.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// RGBA16 to 8-bit channels: 5-bit values scale by 255 / 31, rounded down.
Bytes rgba16_colour(uint8_t high, uint8_t low) {
    // The high byte comes first. Bytes F8 01 make 0xF801: red 31 becomes 255, green and blue are
    // 0, and the set lowest bit makes alpha 255.
    const unsigned texel = high << 8 | low;
    // The multiplication comes before the division, or all values below 31 would give 0. For
    // example, 16 * 255 / 31 is 131.
    auto scale = [](unsigned v) { return static_cast<uint8_t>(v * 255 / 31); };
    return {scale(texel >> 11), scale(texel >> 6 & 31), scale(texel >> 1 & 31),
            static_cast<uint8_t>(texel & 1 ? 255 : 0)};
}

// What the PNG of a block must hold: each index through the character
// palette at character_at (0 to 191) or the wheel palette (192 to 255).
Bytes expected_pixels(const Bytes &rom, const Bytes &indices, uint32_t character_at,
                      uint32_t wheel_at) {
    Bytes pixels;
    for (uint8_t index : indices) {
        // An entry takes two bytes and the wheel palette counts from 0 again, so index 200 is read
        // at wheel_at + 16.
        const uint32_t at = index < 192 ? character_at + 2 * index : wheel_at + 2 * (index - 192);
        const Bytes colour = rgba16_colour(rom[at], rom[at + 1]);
        pixels.insert(pixels.end(), colour.begin(), colour.end());
    }
    return pixels;
}

// Every index, so that each texture shows all 256 palette entries.
Bytes every_index() {
    // 7 and 256 have no common factor, so each run of 256 steps visits every index once, and the
    // 4096 pixels hold each index 16 times.
    Bytes indices(4096);
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k * 7 % 256);
    return indices;
}

// Character palette p: entry i is a colour that names both p and i.
Bytes numbered_palette(unsigned p, unsigned entries) {
    Bytes palette;
    for (unsigned i = 0; i < entries; ++i) {
        // Entry i is spread over green (i % 32), blue (i / 32) and alpha (i & 1). For p = 2 and i
        // = 70 the fields are 9, 6, 2 and 0, which make 0x4984. Only 16 bits are stored, so red
        // wraps at 32: palette 9 gets 37 - 32 = 5. Two palettes have different reds only if their
        // numbers differ modulo 8.
        const unsigned texel = (p * 4 + 1) << 11 | (i % 32) << 6 | (i / 32) << 1 | (i & 1);
        palette.push_back(static_cast<uint8_t>(texel >> 8));
        palette.push_back(static_cast<uint8_t>(texel));
    }
    return palette;
}

// The members are initialised in the order written, so dir has to stay ahead of the two paths made
// from it. Nothing here creates out_dir; that is left to the program under test.
class Dump : public ::testing::Test {
  protected:
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string out_dir = dir.file("karts");

    // An image with all character palettes and the default wheel palette in place but no texture
    // block; each test adds its own blocks.
    RomImage palettes() {
        RomImage rom;
        for (unsigned p = 0; p < kRomCharacterPalettes.size(); ++p) {
            rom.put(kRomCharacterPalettes[p], numbered_palette(p, 192));
        }
        rom.put(kRomDefaultWheel, numbered_palette(9, 64));
        return rom;
    }

    // Rewrites the ROM file on each call, so a test may change its image and dump again. Extra
    // options go ahead of the usual arguments.
    ProcessResult dump(const Bytes &rom, std::vector<std::string> extra = {}) {
        write_file(rom_path, rom);
        extra.insert(extra.end(), {"-d", out_dir, rom_path});
        return run_rivtex(extra);
    }

    std::string png_of(uint32_t offset) const { return out_dir + "/" + hex(offset) + ".png"; }

    // A failed ASSERT here leaves only this helper, and the calling test goes on. The trace names
    // the PNG file in each failure message.
    void expect_png(uint32_t offset, const Bytes &pixels) const {
        SCOPED_TRACE(png_of(offset));
        const decoded_png png = decode_png_rgba(png_of(offset));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 64u);
        EXPECT_EQ(png.height, 64u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 16384 bytes from each
        // side.
        EXPECT_TRUE(png.rgba == pixels) << "pixels differ";
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        // A directory that does not exist counts as holding no files; iterating over it would
        // throw.
        if (!fs::is_directory(out_dir))
            return names;
        for (const auto &entry : fs::directory_iterator(out_dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(Dump, SampleImageComesOutPixelForPixel) {
    rivtex::sample::rom_image image;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({24, 0x700000, 5}, &image, &error)) << error;
    const ProcessResult r = dump(image.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    std::set<std::string> expected_files;
    size_t palette = 0;
    for (const auto &block : image.blocks) {
        // Follows the rule that the next test pins down: one step at most for each block, taken
        // when the current palette lies before the block.
        if (kRomCharacterPalettes[palette] < block.offset)
            ++palette;
        expect_png(block.offset, expected_pixels(image.bytes, block.indices,
                                                 kRomCharacterPalettes[palette], kRomDefaultWheel));
        expected_files.insert(hex(block.offset) + ".png");
    }
    EXPECT_EQ(palette, 7u) << "the sample reaches every palette";
    EXPECT_EQ(files(), expected_files);
}

// Before a block is coloured, the current palette steps once if its own offset is lower than the
// block's. At 0x302000 the current entry is 1, which lies before the block, so entry 2 is used;
// entry 2 is at 0x309DC8, so 0x304000 stays with it.
TEST_F(Dump, PaletteMovesAtMostOneEntryPerBlock) {
    struct Placed {
        uint32_t offset;
        unsigned palette;
    };
    const Placed blocks[] = {
        {0x150000, 0},  // before the first entry
        {0x300000, 1},  // beyond two entries, still only one step
        {0x302000, 2},  // the next step, though it lies before 0x309DC8
        {0x304000, 2},  // before 0x309DC8: no step
        {0x619730, 3},  // beyond four more entries: one step
    };
    RomImage rom = palettes();
    const Bytes indices = every_index();
    for (const Placed &b : blocks)
        rom.put(b.offset, literal_block(indices));
    const ProcessResult r = dump(rom.bytes());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Placed &b : blocks) {
        expect_png(b.offset, expected_pixels(rom.bytes(), indices, kRomCharacterPalettes[b.palette],
                                             kRomDefaultWheel));
    }
}

TEST_F(Dump, WheelOffsetChangesOnlyTheWheelColours) {
    RomImage rom = palettes();
    const uint32_t other_wheel = 0x100000;
    // Number 12 gives red 17 where the default wheel's number 9 gives 5, so every wheel entry
    // differs from its counterpart.
    rom.put(other_wheel, numbered_palette(12, 64));
    const Bytes indices = every_index();
    rom.put(0x200000, literal_block(indices));
    const ProcessResult r = dump(rom.bytes(), {"-w", "0x100000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes pixels =
        expected_pixels(rom.bytes(), indices, kRomCharacterPalettes[1], other_wheel);
    expect_png(0x200000, pixels);

    const Bytes usual =
        expected_pixels(rom.bytes(), indices, kRomCharacterPalettes[1], kRomDefaultWheel);
    // Compares the two expected images with each other: they must agree for indices below 192 and
    // differ for the rest, or the check above could not tell which wheel palette was used.
    for (size_t k = 0; k < indices.size(); ++k) {
        const bool same =
            std::equal(usual.begin() + 4 * k, usual.begin() + 4 * k + 4, pixels.begin() + 4 * k);
        ASSERT_EQ(same, indices[k] < 192) << "index " << int{indices[k]};
    }
}

TEST_F(Dump, VerboseRunNamesEveryStep) {
    RomImage rom = palettes();
    rom.put(0x1E0100, fill_block(3));
    const ProcessResult r = dump(rom.bytes(), {"-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, which fixes the order of the messages as well as their text.
    // 0x1000 is the 64 * 64 indices of one texture.
    EXPECT_EQ(r.out, "Arguments: \"" + rom_path + "\" \"" + out_dir + "\" 0x1BBEEC\nLoading \"" +
                         rom_path + "\"\nLoaded 0x63E278 bytes from \"" + rom_path +
                         "\"\nAllocating palettes from C: 0x1E006C W: 0x1BBEEC\n"
                         "Inflating MIO0 block 0x1E0100\n"
                         "Converting 0x1000 bytes from raw CI to RGBA\n"
                         "Writing out PNG \"" +
                         out_dir + "/1E0100.png\"\n");
    EXPECT_EQ(files(), std::set<std::string>{"1E0100.png"});
}

TEST_F(Dump, SecondRunReplacesTheFiles) {
    RomImage rom = palettes();
    rom.put(0x200000, fill_block(1));
    ASSERT_EQ(dump(rom.bytes()).status, 0);
    rom.put(0x200000, fill_block(2));
    ASSERT_EQ(dump(rom.bytes()).status, 0);
    // The parentheses matter: Bytes(4096, 2) is 4096 indices of value 2, while braces would make a
    // vector of two elements.
    expect_png(0x200000, expected_pixels(rom.bytes(), Bytes(4096, 2), kRomCharacterPalettes[1],
                                         kRomDefaultWheel));
}

TEST_F(Dump, UnwritableOutputIsReportedPerBlock) {
    RomImage rom = palettes();
    rom.put(0x150000, fill_block(1)).put(0x250000, fill_block(2));
    write_file(dir.file("plain-file"), {'x'});
    // Two ways to fail: the output directory's name belongs to a plain file, or its parent
    // directory does not exist.
    const std::string cases[] = {dir.file("plain-file"), dir.file("missing/karts")};
    for (const std::string &target : cases) {
        SCOPED_TRACE(target);
        write_file(rom_path, rom.bytes());
        const ProcessResult r = run_rivtex({"-d", target, rom_path});
        EXPECT_EQ(r.status, 1);
        // Both blocks must be reported, so the first failed write may not end the run.
        EXPECT_EQ(r.err, "Error writing PNG \"" + target + "/150000.png\"\nError writing PNG \"" +
                             target + "/250000.png\"\n");
        EXPECT_FALSE(fs::exists(target + "/150000.png"));
    }
    EXPECT_EQ(read_file(dir.file("plain-file")), Bytes{'x'});
}

TEST_F(Dump, BadBlockAfterGoodOnesKeepsTheirFiles) {
    RomImage rom = palettes();
    rom.put(0x150000, fill_block(1)).put(0x160000, fill_block(2));
    rom.put(0x170000, fill_block(3, 0x800));
    rom.put(0x180000, fill_block(4));
    const ProcessResult r = dump(rom.bytes());
    EXPECT_EQ(r.status, 1);
    // The numbers are hexadecimal. The run ends at this block, so the good block at 0x180000 gets
    // no file while the two earlier ones keep theirs.
    EXPECT_EQ(r.err, "170000: 800 > 1000\n");
    EXPECT_EQ(files(), (std::set<std::string>{"150000.png", "160000.png"}));
    expect_png(0x160000, expected_pixels(rom.bytes(), Bytes(4096, 2), kRomCharacterPalettes[0],
                                         kRomDefaultWheel));
}

// The image as stored in another byte order: 16-bit words byte-swapped, or
// 32-bit words little-endian.
Bytes reorder(const Bytes &rom, int order) {
    // Order 0 returns a plain copy, since both loop conditions test the order. The bytes 80 37 12
    // 40 become 37 80 40 12 for order 1 and 40 12 37 80 for order 2.
    Bytes out(rom);
    for (size_t at = 0; order == 1 && at + 1 < out.size(); at += 2)
        std::swap(out[at], out[at + 1]);
    for (size_t at = 0; order == 2 && at + 3 < out.size(); at += 4) {
        std::swap(out[at], out[at + 3]);
        std::swap(out[at + 1], out[at + 2]);
    }
    return out;
}

TEST_F(Dump, EveryByteOrderGivesTheSameFiles) {
    RomImage rom = palettes();
    // The byte order is told from this first word, so it has to be set before the image is
    // reordered.
    rom.put(0, {0x80, 0x37, 0x12, 0x40});
    rom.put(0x150000, literal_block(every_index())).put(0x400000, fill_block(200));
    std::vector<Bytes> outputs;
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        // Files left from the previous order would otherwise satisfy the checks below.
        fs::remove_all(out_dir);
        const ProcessResult r = dump(reorder(rom.bytes(), order), {"-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string loaded = "Loaded 0x63E278 bytes from \"" + rom_path + "\"\n";
        const size_t at = r.out.find(loaded);
        ASSERT_NE(at, std::string::npos);
        // 35 is the length of the message with its newline. The message has to follow the loaded
        // line directly to count as a conversion.
        const bool converted =
            r.out.compare(at + loaded.size(), 35, "Converting ROM image to big-endian\n") == 0;
        EXPECT_EQ(converted, order != 0);
        EXPECT_EQ(files(), (std::set<std::string>{"150000.png", "400000.png"}));
        Bytes both = read_file(png_of(0x150000));
        const Bytes second = read_file(png_of(0x400000));
        both.insert(both.end(), second.begin(), second.end());
        outputs.push_back(both);
    }
    // Order 0 is the reference. The PNG files are compared byte for byte, not only by their
    // pixels.
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
}

TEST_F(Dump, OtherFirstWordsAreReadAsTheyStand) {
    RomImage rom = palettes();
    rom.put(0, {0x12, 0x34, 0x56, 0x78}).put(0x150000, fill_block(7));
    const ProcessResult r = dump(rom.bytes(), {"-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Converting ROM image"), std::string::npos);
    EXPECT_EQ(files(), std::set<std::string>{"150000.png"});
}

TEST_F(Dump, AnImageWithoutBlocksSaysSo) {
    // Finding nothing is not a failure: the status is 0, though the notice goes to stderr.
    const ProcessResult r = dump(palettes().bytes());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "No textures found in \"" + rom_path + "\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(files().empty());
}

}  // namespace
