// rivtex-import as a user runs it: dump, edit PNG files, import, dump again.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// 64 x 64 RGBA pixels as a plain 8-bit RGBA PNG file.
void write_rgba_png(const std::string &path, const Bytes &rgba) {
    // ASSERT_TRUE returns from this helper alone, so a failed write marks the test as failed while
    // the calling test runs on.
    png_image_data image;
    image.width = image.height = 64;
    image.color_type = PNG_COLOR_TYPE_RGBA;
    image.samples = rgba;
    ASSERT_TRUE(write_png_file(path, image)) << path;
}

// The map is keyed by bare file name, so two dump directories can be compared file by file. It
// reads each entry as a file and does not descend, so the directory should hold plain files.
std::map<std::string, Bytes> files_in(const std::string &dir) {
    std::map<std::string, Bytes> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

// The image comes by value because to_big_endian rewrites the bytes in place; the caller's copy
// keeps the order it was stored in.
rivtex::rom::catalogue catalogue_of(Bytes image) {
    rivtex::rom::to_big_endian(image.data(), image.size());
    return rivtex::rom::read_catalogue(image.data(), static_cast<uint32_t>(image.size()),
                                       kRomDefaultWheel);
}

// The block's offset counts in the big-endian image, so the private copy is put in that order
// before the 64 x 64 indices are unpacked.
Bytes indices_at(Bytes image, const rivtex::rom::texture_block &block) {
    rivtex::rom::to_big_endian(image.data(), image.size());
    Bytes indices(4096);
    EXPECT_TRUE(rivtex::rom::read_indices(image.data(), static_cast<uint32_t>(image.size()), block,
                                          indices.data()));
    return indices;
}

// Decodes a big-endian texel of five bits each for red, green and blue and one for alpha. For
// example 0x8421 holds 16, 16, 16 and 1; 16 * 255 / 31 is 131, so it gives {131, 131, 131, 255}.
// The division drops the fraction, and expected pixels have to be rounded the same way to compare
// equal with a dump.
Bytes rgba16_colour(const Bytes &rom, uint32_t at) {
    const unsigned texel = rom[at] << 8 | rom[at + 1];
    auto scale = [](unsigned v) { return static_cast<uint8_t>(v * 255 / 31); };
    return {scale(texel >> 11), scale(texel >> 6 & 31), scale(texel >> 1 & 31),
            static_cast<uint8_t>(texel & 1 ? 255 : 0)};
}

// Swaps two colours of a texture whose entries are the only ones of their
// colour: the pixels move to other palette colours, and the new indices are
// a one-to-one map of the old, so they pack to the same length and fit.
Bytes swapped_colours(const Bytes &rom, const rivtex::sample::placed_block &block, int which) {
    // The palette a block is drawn with is taken from the catalogue, by finding the entry at the
    // same offset.
    const rivtex::rom::catalogue c = catalogue_of(rom);
    uint32_t palette = 0;
    for (const auto &b : c.blocks)
        palette = b.offset == block.offset ? b.palette_offset : palette;
    std::vector<Bytes> colours;
    // Indices 0 to 191 select from the block's own palette and 192 to 255 from the wheel palette,
    // two bytes an entry: index 200 reads the wheel at byte 16.
    for (unsigned i = 0; i < 256; ++i)
        colours.push_back(
            rgba16_colour(rom, i < 192 ? palette + 2 * i : kRomDefaultWheel + 2 * (i - 192)));
    std::vector<unsigned> used(256, 0);
    for (uint8_t index : block.indices)
        ++used[index];
    std::vector<unsigned> unique;
    // An entry qualifies when the texture uses it and none of the other 255 has its colour. The
    // import sees colours, not indices, so a colour held twice could come back as another index
    // and the map would no longer be one to one.
    for (unsigned i = 0; i < 256; ++i) {
        if (used[i] && std::count(colours.begin(), colours.end(), colours[i]) == 1)
            unique.push_back(i);
    }
    // The swap takes entries which and which + 1 of the list, so it needs which + 2 of them: 0
    // swaps the first pair, 1 the second and third.
    EXPECT_GE(unique.size(), 2u + which);
    const Bytes a = colours[unique[which]], b = colours[unique[which + 1]];
    Bytes pixels;
    for (uint8_t index : block.indices) {
        const Bytes &colour = colours[index] == a ? b : colours[index] == b ? a : colours[index];
        pixels.insert(pixels.end(), colour.begin(), colour.end());
    }
    return pixels;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class Import : public SampleImportTest {};

TEST_F(Import, UntouchedDumpGivesTheSameImage) {
    const ProcessResult r = import({"-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Imported 0 textures into \"" + out_path +
                         "\" (36 unchanged, 0 without a PNG file)\n");
    // Comparing the whole image also catches a block that was packed again into different bytes
    // with the same pixels.
    EXPECT_TRUE(read_file(out_path) == sample.bytes);
}

TEST_F(Import, EditedTexturesComeBackAndNothingElseMoves) {
    // The first, the eighth and the last of the 36 blocks, so both ends of the scan are covered.
    const std::vector<size_t> changed = {0, 7, 35};
    std::map<uint32_t, Bytes> edits;
    for (size_t n : changed) {
        const uint32_t offset = sample.blocks[n].offset;
        edits[offset] = swapped_colours(sample.bytes, sample.blocks[n], 0);
        write_rgba_png(png(offset), edits[offset]);
    }
    // With this file gone the counts must add up as 3 imported, 32 unchanged and 1 without a file,
    // 36 in all.
    fs::remove(png(sample.blocks[3].offset));  // a texture without its file stays as it is

    const ProcessResult r = import({"-v", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string summary =
        "Imported 3 textures into \"" + out_path + "\" (32 unchanged, 1 without a PNG file)\n";
    // Stops the test here if the output is too short, since the subtraction below would wrap round
    // and substr would throw.
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);

    const Bytes out = read_file(out_path);
    ASSERT_EQ(out.size(), sample.bytes.size());
    const rivtex::rom::catalogue before = catalogue_of(sample.bytes);
    const rivtex::rom::catalogue after = catalogue_of(out);
    // Fatal because the loop below uses one index for both catalogues.
    ASSERT_EQ(after.blocks.size(), before.blocks.size());

    // One -v line per block in scan order; changed blocks are exactly what
    // the compressor makes of their new indices, at their old offsets.
    std::string lines;
    // One flag for each byte of the image, set over the whole room of an edited block and not just
    // its packed length. The import may rewrite the zero filling as well, so the later count of
    // stray changes has to leave it out.
    std::vector<bool> in_room(out.size(), false);
    for (size_t i = 0; i < before.blocks.size(); ++i) {
        const auto &block = before.blocks[i];
        EXPECT_EQ(after.blocks[i].offset, block.offset);
        const std::string name = hex(block.offset) + ".png";
        if (!edits.count(block.offset)) {
            lines += name + (i == 3 ? ": no file\n" : ": unchanged\n");
            continue;
        }
        // The indices are read back from the written image and packed again here. Equal bytes show
        // that the block in the image is just what mio0_compress gives, and the same length goes
        // into the expected -v line.
        const Bytes indices = indices_at(out, after.blocks[i]);
        // The buffer starts at the worst-case size, as the compressor needs the space before its
        // result is known, and is then cut to the returned length.
        Bytes packed(MIO0_MAX_BLOCK_SIZE(4096));
        packed.resize(static_cast<size_t>(mio0_compress(indices.data(), 4096, packed.data())));
        EXPECT_TRUE(Bytes(out.begin() + block.offset, out.begin() + block.offset + packed.size()) ==
                    packed)
            << name;
        lines += name + ": " + std::to_string(packed.size()) + " bytes, room " +
                 std::to_string(block.room) + "\n";
        for (uint32_t k = 0; k < block.room; ++k)
            in_room[block.offset + k] = true;
        for (uint32_t k = static_cast<uint32_t>(packed.size()); k < block.room; ++k)
            EXPECT_EQ(out[block.offset + k], 0) << "room bytes past the block become zero";
    }
    EXPECT_EQ(r.out, lines + summary);
    size_t differing_outside = 0;
    // Each byte adds 0 or 1, so damage outside the rooms shows up as one failed count instead of a
    // failure for every byte.
    for (size_t k = 0; k < out.size(); ++k)
        differing_outside += !in_room[k] && out[k] != sample.bytes[k];
    EXPECT_EQ(differing_outside, 0u);

    // Dumped again: the edited pictures, and every other file as it was.
    const std::map<std::string, Bytes> first = files_in(karts);
    const std::string again = dir.file("again");
    dump(out_path, again);
    for (const auto &[name, bytes] : files_in(again)) {
        // Dump files are named by offset in hexadecimal, and stoul stops at the dot: "1A2B.png"
        // gives 0x1A2B.
        const uint32_t offset = static_cast<uint32_t>(std::stoul(name, nullptr, 16));
        // Edited textures are compared as pixels, because the test's PNG writer and the dump may
        // encode the same picture in different bytes. Untouched ones must match as files.
        if (edits.count(offset)) {
            EXPECT_TRUE(pixels_of(again + "/" + name) == edits[offset]) << name;
        } else if (first.count(name)) {
            // The texture whose PNG was removed is dumped again but has no entry in first, so it
            // is passed over here; its block was already checked with the bytes outside the edited
            // rooms.
            EXPECT_TRUE(bytes == first.at(name)) << name;
        }
    }
}

TEST_F(Import, DryRunChecksEverythingAndWritesNothing) {
    const uint32_t offset = sample.blocks[1].offset;
    write_rgba_png(png(offset), swapped_colours(sample.bytes, sample.blocks[1], 0));
    // With -n the output name may be left out, and the message then has no "into" part; the second
    // run names one and must still leave it uncreated.
    const ProcessResult r = import({"-n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Would import 1 texture (35 unchanged, 0 without a PNG file)\n");
    const ProcessResult named = import({"-n", "-o", out_path});
    EXPECT_EQ(named.out, "Would import 1 texture into \"" + out_path +
                             "\" (35 unchanged, 0 without a PNG file)\n");
    EXPECT_FALSE(fs::exists(out_path));
}

TEST_F(Import, OutputMayReplaceTheInput) {
    const uint32_t offset = sample.blocks[2].offset;
    const Bytes pixels = swapped_colours(sample.bytes, sample.blocks[2], 1);
    write_rgba_png(png(offset), pixels);
    // The mode is set before the import, so the check below shows that the file put in the input's
    // place carries its permissions over.
    ASSERT_EQ(chmod(rom_path.c_str(), 0640), 0);
    const ProcessResult r = import({"-o", rom_path});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat status;
    ASSERT_EQ(stat(rom_path.c_str(), &status), 0);
    if (!kOnWindows) {  // no POSIX modes there
        EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
    const std::string again = dir.file("again");
    dump(rom_path, again);
    EXPECT_TRUE(pixels_of(again + "/" + hex(offset) + ".png") == pixels);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
        << "rom.z64, karts and again; no temporary file";
}

TEST_F(Import, EveryByteOrderIsWrittenBackInItsOwnOrder) {
    const uint32_t offset = sample.blocks[5].offset;
    const Bytes pixels = swapped_colours(sample.bytes, sample.blocks[5], 0);
    write_rgba_png(png(offset), pixels);
    // The import into the big-endian image is the reference: the other two orders must give the
    // same image, merely stored in their own order.
    ASSERT_EQ(import({"-o", out_path}).status, 0);
    const Bytes big_endian_out = read_file(out_path);

    // Takes the bytes by value, so sample.bytes and big_endian_out stay big-endian for the next
    // round of the loop.
    const auto stored = [](Bytes bytes, rivtex::rom::byte_order order) {
        rivtex::rom::swap_byte_order(bytes.data(), bytes.size(), order);
        return bytes;
    };
    for (const auto order :
         {rivtex::rom::byte_order::byte_swapped, rivtex::rom::byte_order::word_swapped}) {
        // Only the ROM is replaced; the edited PNG stays, since its name is the offset in the
        // big-endian image and does not depend on the stored order.
        write_file(rom_path, stored(sample.bytes, order));
        const ProcessResult r = import({"-o", out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(out_path) == stored(big_endian_out, order))
            << rivtex::rom::byte_order_name(order);
    }
}

TEST_F(Import, ColoursNotInThePalette) {
    const uint32_t offset = sample.blocks[4].offset;
    const std::string name = hex(offset) + ".png";
    Bytes pixels = pixels_of(png(offset));
    // The first opaque pixel one step off its colour: no RGBA16 entry expands
    // to an odd neighbour of an expanded value, and its nearest entry is its
    // own, so the texture stays as it was.
    size_t k = 0;
    // Transparent pixels are passed over because their colour would not be matched against the
    // palette like an opaque one. The loop relies on the texture having an opaque pixel.
    while (pixels[k * 4 + 3] != 255)
        ++k;
    // Flipping the lowest bit moves red by exactly one, 131 to 130 for example. Expanded values
    // lie 8 or 9 apart, so the old colour is still the nearest, at squared distance 1.
    pixels[k * 4] ^= 1;
    write_rgba_png(png(offset), pixels);
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02XFF", pixels[k * 4], pixels[k * 4 + 1],
                  pixels[k * 4 + 2]);
    // Pixels are counted row by row: number 130 is at (2, 2).
    const std::string where = "(" + std::to_string(k % 64) + ", " + std::to_string(k / 64) + ")";

    // The -x run has to come first, because the check that no output exists would fail once the
    // run without -x has written one.
    const ProcessResult exact = import({"-x", "-o", out_path});
    EXPECT_EQ(exact.status, 1);
    EXPECT_EQ(exact.err, name + ": 1 pixel is not in the palette; the first, at " + where +
                             ", is " + colour +
                             "\nNothing written: 1 texture could not be imported\n");
    EXPECT_FALSE(fs::exists(out_path));

    const ProcessResult mapped = import({"-o", out_path});
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.err, "Warning: " + name +
                              ": 1 pixel is not in the palette and takes the nearest colour "
                              "(squared distance up to 1)\n");
    EXPECT_TRUE(read_file(out_path) == sample.bytes);
}

TEST_F(Import, FailuresWriteNothingAndKeepAnExistingOutput) {
    const Bytes existing = {'o', 'l', 'd'};
    // Four neighbouring blocks each fail in a different way, so one run shows that a failure does
    // not stop the checks of the textures after it.
    const uint32_t big = sample.blocks[0].offset, small = sample.blocks[1].offset;
    const uint32_t text = sample.blocks[2].offset, damaged = sample.blocks[3].offset;
    // Noise does not pack into the room of a drawing.
    Bytes noise(64 * 64 * 4);
    Bytes palette_colours = pixels_of(png(big));
    for (size_t k = 0; k < 4096; ++k) {
        // The multiplier is odd, so modulo 4096 it visits each pixel exactly once: pixel 1 comes
        // from 2481, pixel 2 from 866. The picture keeps its colours and how often each occurs,
        // and fails for its size alone, not for a colour outside the palette.
        const size_t from = (k * 2654435761u) % 4096;
        std::copy_n(palette_colours.begin() + from * 4, 4, noise.begin() + k * 4);
    }
    write_rgba_png(png(big), noise);
    // A sound PNG with the wrong dimensions, unlike the next two files, which fail while being
    // read.
    png_image_data tiny;
    tiny.width = tiny.height = 32;
    tiny.color_type = PNG_COLOR_TYPE_RGBA;
    tiny.samples.assign(32 * 32 * 4, 255);
    ASSERT_TRUE(write_png_file(png(small), tiny));
    write_text(png(text), "not a picture\n");
    Bytes cut = read_file(png(damaged));
    cut.resize(cut.size() / 2);
    write_file(png(damaged), cut);
    write_file(out_path, existing);

    const ProcessResult r = import({"-o", out_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(out_path), existing);
    EXPECT_EQ(r.out, "");
    // Every failure has its line, in scan order, and the closing line.
    const std::string big_name = hex(big) + ".png";
    const size_t at_big = r.err.find(big_name + ": packed texture is ");
    const size_t at_small = r.err.find(hex(small) + ".png: image is 32 x 32, textures are 64 x 64");
    const size_t at_text = r.err.find(hex(text) + ".png");
    const size_t at_damaged = r.err.find(hex(damaged) + ".png", at_text + 1);
    const size_t at_end = r.err.find(
        "Nothing written: 4 textures could not be imported\n"
        "Hint: -f/--fit fits such textures into their rooms by changing the fewest pixels it "
        "can.\n");
    EXPECT_NE(at_big, std::string::npos) << r.err;
    // This chain also proves that each line was found: npos is the largest size_t, so a missing
    // line fails the comparison that expects something after it. The last one has no successor and
    // gets its own check.
    EXPECT_LT(at_big, at_small);
    EXPECT_LT(at_small, at_text);
    EXPECT_LT(at_text, at_damaged);
    EXPECT_LT(at_damaged, at_end);
    EXPECT_NE(at_end, std::string::npos) << r.err;
    // Four failures, the closing line and the hint make six lines, so nothing else was printed.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;

    // The room message in full.
    const rivtex::rom::catalogue c = catalogue_of(sample.bytes);
    const std::string line = r.err.substr(at_big, r.err.find('\n', at_big) - at_big);
    unsigned packed = 0, room = 0, over = 0;
    // Scanning starts after the file name, whose hexadecimal digits are not part of the figures; a
    // result of 3 means that all three numbers were read.
    ASSERT_EQ(
        std::sscanf(line.c_str() + big_name.size(),
                    ": packed texture is %u bytes, room is %u (%u over)", &packed, &room, &over),
        3)
        << line;
    EXPECT_EQ(room, c.blocks[0].room);
    EXPECT_EQ(over, packed - room);
    EXPECT_GT(packed, room);
}

TEST_F(Import, ATextureThatFitsOnlyAsTheSmallestBlockIsPackedSo) {
    const rivtex::sample::placed_block &placed = sample.blocks[8];
    const rivtex::rom::catalogue c = catalogue_of(sample.bytes);
    const rivtex::rom::texture_block &block = c.blocks[8];
    std::vector<Bytes> colours;
    for (unsigned i = 0; i < 256; ++i) {
        colours.push_back(rgba16_colour(sample.bytes, i < 192 ? block.palette_offset + 2 * i
                                                              : kRomDefaultWheel + 2 * (i - 192)));
    }
    std::vector<uint8_t> unique;  // indices of the texture no other entry shares a colour with
    for (unsigned i = 0; i < 256; ++i) {
        if (std::count(placed.indices.begin(), placed.indices.end(), i) > 0 &&
            std::count(colours.begin(), colours.end(), colours[i]) == 1)
            unique.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_GE(unique.size(), 2u);
    // The compressor is a parameter so that the greedy and the smallest packing go through the
    // same steps and differ in nothing but the algorithm.
    const auto packed_by = [](int32_t (*compressor)(const uint8_t *, int32_t, uint8_t *),
                              const Bytes &indices) {
        Bytes packed(MIO0_MAX_BLOCK_SIZE(4096));
        packed.resize(static_cast<size_t>(compressor(indices.data(), 4096, packed.data())));
        return packed;
    };
    // Scattered texels changed one by one until the greedy block outgrows
    // the room; the smallest block is a few bytes shorter, so it still fits.
    Bytes indices = placed.indices;
    // Stops at the first k whose greedy block is over the room, so the excess stays small. The
    // product wraps at 32 bits, which leaves its low 12 bits intact, and the odd multiplier
    // therefore reaches 4096 different texels before one repeats. The values come from unique, so
    // the import can match each changed pixel to one index only.
    for (uint32_t k = 0; packed_by(mio0_compress, indices).size() <= block.room; ++k)
        indices[k * 2654435761u % 4096] = unique[k % unique.size()];
    const Bytes smallest = packed_by(mio0_compress_smallest, indices);
    // The rest of the test means something only if the smallest block fits where the greedy one
    // did not.
    ASSERT_LE(smallest.size(), block.room);
    Bytes pixels;
    for (uint8_t index : indices)
        pixels.insert(pixels.end(), colours[index].begin(), colours[index].end());
    write_rgba_png(png(block.offset), pixels);

    const ProcessResult r = import({"-v", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // This length is below the greedy one, so the line itself shows which packing was used.
    const std::string line = hex(block.offset) + ".png: " + std::to_string(smallest.size()) +
                             " bytes, room " + std::to_string(block.room) + "\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    const Bytes out = read_file(out_path);
    EXPECT_TRUE(Bytes(out.begin() + block.offset, out.begin() + block.offset + smallest.size()) ==
                smallest);
    for (size_t k = smallest.size(); k < block.room; ++k)
        EXPECT_EQ(out[block.offset + k], 0);
    EXPECT_TRUE(indices_at(out, block) == indices);
}

TEST_F(Import, StrayFilesAreNamedAndIgnored) {
    if (kOnWindows)
        GTEST_SKIP() << "Windows file names ignore case, so a lower-case name is the dump's own";
    // The name reads as an offset, 0xABC, where no texture lies, and earns a warning. The text
    // file beside it must pass without one.
    write_text(karts + "/ABC.png", "stray");
    write_text(karts + "/notes.txt", "ignored");
    const std::string lower = hex(sample.blocks[0].offset);
    std::string lower_name = lower + ".png";
    // Digits have no lower case, so the name differs from the dump's own only if the offset has a
    // letter among its hexadecimal digits. The dump's file stays in place, and the image must come
    // out unchanged.
    for (char &c : lower_name)
        c = static_cast<char>(std::tolower(c));
    write_text(karts + "/" + lower_name, "stray");
    const ProcessResult r = import({"-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: ABC.png: no texture at 0xABC\nWarning: " + lower_name +
                         ": not read; the texture at 0x" + lower + " is read from " + lower +
                         ".png\n");
    EXPECT_TRUE(read_file(out_path) == sample.bytes);
}

TEST_F(Import, CommandLineAndPlaceErrors) {
    fs::create_directory(dir.path() / "locked");
    // Only the start of the message is compared, because what follows can be a system error text
    // or the usage.
    const struct {
        std::vector<std::string> args;
        std::string err_start;
    } cases[] = {
        {{"-d", karts, rom_path}, "No OUT_ROM given: name it with -o, or check only with -n\n"},
        {{"-o", out_path}, "No XELO_ROM given\n"},
        {{"-q", rom_path}, "rivtex-import: invalid option -- 'q'\n"},
        {{"-o", out_path, rom_path, rom_path}, "Only one XELO_ROM may be given"},
        {{"-d", dir.file("nowhere"), "-o", out_path, rom_path},
         "PNG directory \"" + dir.file("nowhere") + "\" cannot be read: "},
        {{"-d", karts, "-o", dir.file("missing/out.z64"), rom_path},
         "Error writing \"" + dir.file("missing/out.z64") + "\": cannot create a temporary file"},
        {{"-d", karts, "-o", karts, rom_path}, "Error writing \"" + karts + "\": cannot replace"},
        {{"-d", karts, "-o", out_path, dir.file("none.z64")},
         "Error reading in \"" + dir.file("none.z64") + "\"\n"},
        {{"-d", karts, "-w", "0xFFFFFFFF", "-o", out_path, rom_path},
         "Wheel palette at 0xFFFFFFFF"},
    };
    for (const auto &c : cases) {
        const ProcessResult r = run_import(c.args);
        EXPECT_EQ(r.status, 1) << c.err_start;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(out_path));
    // Asked for, the usage goes to standard output with status 0; the errors above leave standard
    // output empty.
    const ProcessResult help = run_import({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: rivtex-import [-d PNG_DIR]", 0), 0u);
    EXPECT_EQ(help.err, "");
}

TEST_F(Import, ABadBlockStopsBeforeAnythingIsRead) {
    Bytes bytes = sample.bytes;
    const uint32_t offset = sample.blocks[6].offset;
    // A MIO0 header holds the unpacked size as a big-endian 32-bit number at bytes 4 to 7. For
    // 4096 that is 00 00 10 00, so changing byte 6 alone halves it.
    bytes[offset + 6] = 0x08;  // declares 0x800 bytes
    write_file(rom_path, bytes);
    const ProcessResult r = import({"-o", out_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, hex(offset) + ": 800 > 1000\n");
    EXPECT_FALSE(fs::exists(out_path));
}

// A palette of grays, so that every kind of PNG file can hold the texture.
class GrayImport : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string karts = dir.file("karts");

    // Rounds down as the RGBA16 expansion does, so a gray made here equals a palette colour
    // exactly and passes -x.
    static uint8_t gray(int v) { return static_cast<uint8_t>(v * 255 / 31); }
    // Gives indices 1 to 31 and leaves out 0. At k = 65, column 1 of row 1, step 1 gives 3 and
    // step 3 gives 5.
    static Bytes pattern(int step) {
        Bytes indices(4096);
        for (int k = 0; k < 4096; ++k)
            indices[k] = static_cast<uint8_t>((k % 64 * step + k / 64) % 31 + 1);
        return indices;
    }

    void SetUp() override {
        RomImage rom;
        Bytes palette;
        for (int i = 0; i < 192; ++i) {
            // The 32 grays repeat six times over the 192 entries, so a gray has several indices
            // and the lowest, 1 to 31, is the one pattern uses. For v = 5 the texel is 0x294B,
            // whose lowest bit makes it opaque.
            const unsigned v = i % 32;
            const unsigned texel = v << 11 | v << 6 | v << 1 | 1;
            palette.push_back(static_cast<uint8_t>(texel >> 8));
            palette.push_back(static_cast<uint8_t>(texel));
        }
        rom.put(kRomCharacterPalettes[0], palette);
        rom.put(kRomScanStart, literal_block(pattern(1)));
        rom.write(rom_path);
        // No dump is made here, so the PNG a test writes is the only one the import finds.
        fs::create_directory(karts);
    }
};

TEST_F(GrayImport, EveryKindOfPngReadsAsTheSamePixels) {
    // The image holds pattern(1), so an import that left the block alone would fail the comparison
    // of indices.
    const Bytes indices = pattern(3);
    const auto gray_samples = [&](int bytes_per_sample, int channels) {
        Bytes samples;
        for (uint8_t index : indices) {
            for (int c = 0; c < channels; ++c) {
                // The fourth channel is alpha and is opaque throughout. At 16 bits the same byte
                // is written twice, which scales the value exactly: 41 becomes 0x2929.
                const uint8_t g = c == 3 ? 255 : gray(index);
                for (int b = 0; b < bytes_per_sample; ++b)
                    samples.push_back(g);
            }
        }
        return samples;
    };
    const struct {
        const char *name;
        int color_type, bit_depth, interlace;
        Bytes samples;
    } kinds[] = {
        {"rgba", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, gray_samples(1, 4)},
        {"rgb", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, gray_samples(1, 3)},
        {"gray", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, gray_samples(1, 1)},
        {"gray 16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, gray_samples(2, 1)},
        {"rgba 16", PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_NONE, gray_samples(2, 4)},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, gray_samples(1, 1)},
        {"interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, gray_samples(1, 3)},
    };
    Bytes first;
    for (const auto &kind : kinds) {
        png_image_data image;
        image.width = image.height = 64;
        image.color_type = kind.color_type;
        image.bit_depth = kind.bit_depth;
        image.interlace = kind.interlace;
        image.samples = kind.samples;
        const std::string file = karts + "/" + hex(kRomScanStart) + ".png";
        ASSERT_TRUE(write_png_file(file, image)) << kind.name;
        const std::string out = dir.file(std::string("out-") + kind.name);
        // With -x a reader that was off by one level in any channel would be refused instead of
        // being matched to the nearest gray.
        const ProcessResult r = run_import({"-x", "-d", karts, "-o", out, rom_path});
        ASSERT_EQ(r.status, 0) << kind.name << ": " << r.err;
        const Bytes written = read_file(out);
        // The first kind is checked against the intended indices and becomes the reference; each
        // later kind has to give the same image byte for byte, which checks its indices too.
        if (first.empty()) {
            first = written;
            const rivtex::rom::catalogue c = catalogue_of(written);
            ASSERT_EQ(c.blocks.size(), 1u);
            EXPECT_EQ(indices_at(written, c.blocks[0]), indices);
        }
        EXPECT_TRUE(written == first) << kind.name;
    }
}

}  // namespace
