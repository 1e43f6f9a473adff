// rivtex-list as a user runs it: the table and the manifest of images the
// tests build, checked against where the blocks were put and against the
// catalogue, and every way the command refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "list/options.h"
#include "list/testing/list_fixture.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;

// Runs rivtex-list on images written to a temporary directory and compares its exit status,
// standard output and standard error. The List fixture carries the shared pieces: placed_blocks()
// says what goes where and what must be listed for it, placed_image() builds the ROM from that,
// and list() stores an image at rom_path and runs the command on it. The manifest test takes its
// expectations from placed_blocks(), while the table test spells out its rows, so a changed block
// means a change in both. The usage text is typed out, so an edit to print_list_usage needs the
// same edit here.
const std::string kUsage =
    "Usage: rivtex-list [-w WHEEL_PAL] [-j] [-g PNG_DIR] [-s DIR] XELO_ROM\n"
    "\n"
    "rivtex-list v0.1: list the kart textures of a XELO ROM image\n"
    "\n"
    "Optional arguments:\n"
    " -w, --wheel-palette=WHEEL_PAL  wheel palette offset in ROM (default: 0x1BBEEC)\n"
    " -j, --json                     print a JSON manifest instead of the table\n"
    " -g, --gallery=PNG_DIR          also write PNG_DIR/index.html, a gallery of the\n"
    "                                PNG files that rivtex dumped there\n"
    " -s, --sheets=DIR               also write DIR/sheet-<PALETTE>.png: the\n"
    "                                textures of each character palette as one\n"
    "                                picture, which rivtex-import reads back\n"
    " -h, --help                     show this help\n"
    "     --version                  show the version\n"
    "\n"
    "File arguments:\n"
    " XELO_ROM      input XELO ROM file\n";

// Eight upper-case hex digits with leading zeros, as the first line of the table and crc32 in the
// manifest give it. The sum covers the bytes handed in, so a test passes the file as stored, not
// its big-endian form.
std::string crc_text(const Bytes &bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", bitwise_crc32(bytes));
    return text;
}

// One block put by hand, with what the listing must say about it.
struct Placed {
    // Where the block starts in the big-endian image; the listing gives this number, and the
    // manifest names the PNG after it.
    uint32_t offset;
    Bytes block;
    // The character palette the scan has reached here, which depends on the blocks before this one
    // as well as on the offset.
    uint32_t palette;
    // Offset of the first block with the same contents, or nullopt if there is none before this
    // one.
    std::optional<uint32_t> same_as;
    // The packed length plus the zero bytes that pad it to a multiple of 4; just the packed length
    // where no such padding follows.
    uint32_t room;
};

class List : public ::testing::Test {
  protected:
    // Declared before rom_path, whose initializer calls dir.file(): members are initialised in the
    // order of their declaration.
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");

    // Every palette step the dump tests use, repeats of fill and literal
    // blocks across palettes, and rooms with and without zero padding.
    std::vector<Placed> placed_blocks() {
        // Two different fill blocks of 505 packed bytes each and a literal block of 4628. Putting
        // the same bytes at several offsets is what makes the repeats.
        const Bytes one = fill_block(1), two = fill_block(2), all = literal_block(every_index());
        // Rounds a length up to a multiple of 4: 505 + 3 = 508 stays 508, and 4628 + 3 = 4631
        // drops back to 4628.
        const auto padded = [](const Bytes &b) {
            return (static_cast<uint32_t>(b.size()) + 3) & ~3u;
        };
        const auto exact = static_cast<uint32_t>(one.size());
        // In rising order of offset, since the manifest test pairs entry k with texture k. The
        // palette moves on by one entry at most for each block: 0x300000 lies beyond both 0x1E006C
        // and 0x2728A0, yet gets 0x2728A0 and not the entry after it.
        return {
            {0x150000, one, 0x1E006C, std::nullopt, padded(one)},  // before the first entry
            {0x1E006C, two, 0x1E006C, std::nullopt, padded(two)},  // at an entry: no step
            {0x300000, one, 0x2728A0, 0x150000, exact},            // two entries on: one step
            {0x302000, all, 0x309DC8, std::nullopt, padded(all)},  // the next step
            {0x304000, two, 0x309DC8, 0x1E006C, padded(two)},      // no step before 0x309DC8
            {0x305000, one, 0x309DC8, 0x150000, padded(one)},      // the earliest repeat
            {0x619730, all, 0x39DF38, 0x302000, padded(all)},      // the last offset scanned
        };
    }

    RomImage placed_image() {
        RomImage rom = image_with_palettes();
        // The name and the game code go where the listing looks for them in the header; without
        // them both are listed as empty.
        rom.put_text(0x20, "LIST TEST").put_text(0x3B, "NLTE");
        for (const Placed &p : placed_blocks())
            rom.put(p.offset, p.block);
        // A byte right after the block at 0x300000 leaves it no padding.
        rom.put(0x300000 + static_cast<uint32_t>(fill_block(1).size()), {0x55});
        return rom;
    }

    // Each call replaces the image of the call before. The ROM path goes last, so extra may end in
    // an option with its value, but not in one that still waits for a value: it would swallow the
    // path.
    ProcessResult list(const Bytes &rom, std::vector<std::string> extra = {}) {
        write_file(rom_path, rom);
        extra.push_back(rom_path);
        return run_list(extra);
    }
};

// Help counts as a success and goes to standard output. A usage error exits with 1 and puts its
// line, then the usage, on standard error, leaving standard output empty.
TEST_F(List, HelpAndUsageErrors) {
    // In -jh the h is found inside a cluster of short options. Help ends the run before any image
    // is opened, so "rom" need not exist.
    for (const char *help : {"-h", "-jh", "--help"}) {
        const ProcessResult r = run_list({help, "rom"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
    // The lines are compared whole, so their wording is part of what is tested. Where -w, -g or -s
    // comes last there is nothing left to be its value, and the ROM path before it does not count
    // as one.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } bad[] = {
        {{}, "No XELO_ROM given\n"},
        {{"-j"}, "No XELO_ROM given\n"},
        {{"-x", "rom"}, "rivtex-list: invalid option -- 'x'\n"},
        {{"-jq", "rom"}, "rivtex-list: invalid option -- 'q'\n"},
        {{"rom", "second"}, "Only one XELO_ROM may be given: \"second\"\n"},
        {{"rom", "-w"}, "rivtex-list: option requires an argument -- 'w'\n"},
        {{"rom", "-g"}, "rivtex-list: option requires an argument -- 'g'\n"},
        {{"rom", "--gallery"}, "rivtex-list: option '--gallery' requires an argument\n"},
        {{"rom", "-s"}, "rivtex-list: option requires an argument -- 's'\n"},
        {{"--json=yes", "rom"}, "rivtex-list: option '--json' doesn't allow an argument\n"},
        {{"-"}, "\"-\" names no file here: write ./- for a file of that name\n"},
        {{"-d", "out", "rom"}, "rivtex-list: invalid option -- 'd'\n"},
        {{"-v", "rom"}, "rivtex-list: invalid option -- 'v'\n"},
    };
    for (const auto &c : bad) {
        // Names the argument list in a failure message, since all cases share the same checks.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_list(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line + kUsage);
        EXPECT_EQ(r.out, "");
    }
}

// Calls read_list_options in this process, so that the fields it fills can be checked one by one
// and not just through their effect on the output.
TEST(ListOptions, TheFormsOfAnArgument) {
    using rivtex::list::list_options;
    using rivtex::list::parsed;
    // An option with a value takes the next argument whatever it looks like: -g -j asks for a
    // gallery in "-j" and leaves json false. The last -w wins, -1 wraps to 0xFFFFFFFF, and --js is
    // enough to select --json. After -- even "-" is an ordinary path. --gallery= gives an empty
    // string, which is not the same as no gallery.
    const struct {
        std::vector<const char *> args;
        parsed result;
        std::string rom;
        uint32_t wheel;
        bool json;
        std::optional<std::string> gallery;
    } cases[] = {
        {{"rom"}, parsed::run, "rom", 0x1BBEEC, false, std::nullopt},
        {{"-j", "-w", "0x10", "-g", "out", "rom"}, parsed::run, "rom", 0x10, true, "out"},
        {{"rom", "-jg", "out", "-w0x20"}, parsed::run, "rom", 0x20, true, "out"},
        {{"-gout", "-w", "-1", "rom"}, parsed::run, "rom", 0xFFFFFFFF, false, "out"},
        {{"-g", "-j", "rom"}, parsed::run, "rom", 0x1BBEEC, false, "-j"},
        {{"-w", "0x10", "-w", "0x20", "rom"}, parsed::run, "rom", 0x20, false, std::nullopt},
        {{"--", "-rom"}, parsed::run, "-rom", 0x1BBEEC, false, std::nullopt},
        {{"--", "-"}, parsed::run, "-", 0x1BBEEC, false, std::nullopt},
        {{"--json", "--wheel-palette=0x10", "--gallery", "out", "rom"},
         parsed::run,
         "rom",
         0x10,
         true,
         "out"},
        {{"rom", "--wheel-palette", "0x30", "--gallery=out", "--js"},
         parsed::run,
         "rom",
         0x30,
         true,
         "out"},
        {{"--gallery=", "rom"}, parsed::run, "rom", 0x1BBEEC, false, ""},
        {{"-x", "-h", "rom"}, parsed::bad, "", 0, false, std::nullopt},
        {{"--version", "-x"}, parsed::version, "", 0, false, std::nullopt},
        {{"rom", "--", "--json"}, parsed::bad, "", 0, false, std::nullopt},
        {{"-h", "-x"}, parsed::help, "", 0, false, std::nullopt},
        {{"-j", "--"}, parsed::bad, "", 0, false, std::nullopt},
        {{"rom", "--", "other"}, parsed::bad, "", 0, false, std::nullopt},
    };
    for (const auto &c : cases) {
        // argv[0] holds the program name, so the arguments under test start at index 1.
        std::vector<const char *> argv = {"rivtex-list"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        list_options options;
        const parsed result =
            rivtex::list::read_list_options(static_cast<int>(argv.size()), argv.data(), &options);
        EXPECT_EQ(result, c.result);
        // The reader returns at the first error, help or version and may leave the options half
        // filled; the other fields of such a case are fillers.
        if (result != parsed::run)
            continue;
        EXPECT_EQ(options.rom_path, c.rom);
        EXPECT_EQ(options.wheel_pal, c.wheel);
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.gallery_dir, c.gallery);
    }
}

// The totals follow from the rows: 5 x 505 + 2 x 4628 = 11781 bytes packed and 7 x 4096 = 28672
// unpacked. Repeats count in full, while a palette counts once however many textures use it.
TEST_F(List, TableOfBlocksPutByHand) {
    const Bytes rom = placed_image().bytes();
    const ProcessResult r = list(rom);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Just the path and the CRC32 are computed here; the rest is fixed text, so a change of column
    // width or spacing fails too.
    EXPECT_EQ(r.out, "ROM \"" + rom_path + "\": 0x63E278 bytes, big-endian, CRC32 " +
                         crc_text(rom) +
                         ", name \"LIST TEST\", code NLTE\n"
                         "7 textures under 4 palettes, 11781 bytes packed, 28672 unpacked; "
                         "wheel palette 0x1BBEEC\n"
                         "offset    packed  room  palette   same as\n"
                         "0x150000     505   508  0x1E006C\n"
                         "0x1E006C     505   508  0x1E006C\n"
                         "0x300000     505   505  0x2728A0  0x150000\n"
                         "0x302000    4628  4628  0x309DC8\n"
                         "0x304000     505   508  0x309DC8  0x1E006C\n"
                         "0x305000     505   508  0x309DC8  0x150000\n"
                         "0x619730    4628  4628  0x39DF38  0x302000\n");
}

TEST_F(List, ManifestOfBlocksPutByHand) {
    const Bytes rom = placed_image().bytes();
    const ProcessResult r = list(rom, {"-j"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json doc = parse_manifest(r.out);
    // Compares the whole list of keys, so a key that is added or dropped fails here even if its
    // value is checked nowhere.
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"rom", "wheel_palette", "textures"}));
    const json &image = doc.at("rom");
    EXPECT_EQ(keys_of(image), (std::vector<std::string>{"path", "size", "byte_order", "crc32",
                                                        "name", "game_code"}));
    EXPECT_EQ(image.at("path").get<std::string>(), rom_path);
    EXPECT_EQ(as_uint(image.at("size")), 0x63E278u);
    EXPECT_EQ(image.at("byte_order").get<std::string>(), "big-endian");
    EXPECT_EQ(image.at("crc32").get<std::string>(), crc_text(rom));
    EXPECT_EQ(image.at("name").get<std::string>(), "LIST TEST");
    EXPECT_EQ(image.at("game_code").get<std::string>(), "NLTE");
    // Offsets and sizes are numbers in the manifest, where the table prints offsets in hex.
    EXPECT_EQ(as_uint(doc.at("wheel_palette")), 0x1BBEECu);

    const std::vector<Placed> blocks = placed_blocks();
    const auto &textures = doc.at("textures");
    // ASSERT and not EXPECT, because the loop indexes both lists with k and needs their lengths to
    // agree.
    ASSERT_EQ(textures.size(), blocks.size());
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(hex(blocks[k].offset));
        const json &t = textures.at(k);
        // same_as is present for every texture and null for one that repeats nothing, so a script
        // can read it without testing for the key.
        EXPECT_EQ(keys_of(t), (std::vector<std::string>{"offset", "packed", "room", "palette",
                                                        "png", "same_as"}));
        EXPECT_EQ(as_uint(t.at("offset")), blocks[k].offset);
        EXPECT_EQ(as_uint(t.at("packed")), blocks[k].block.size());
        EXPECT_EQ(as_uint(t.at("room")), blocks[k].room);
        EXPECT_EQ(as_uint(t.at("palette")), blocks[k].palette);
        // The name comes from the offset alone, so two textures with the same contents still have
        // two PNG names.
        EXPECT_EQ(t.at("png").get<std::string>(), hex(blocks[k].offset) + ".png");
        if (blocks[k].same_as) {
            EXPECT_EQ(as_uint(t.at("same_as")), *blocks[k].same_as);
        } else {
            EXPECT_TRUE(t.at("same_as").is_null());
        }
    }
}

// Takes an image from the sample builder instead of the fixture. Offsets come from sample.blocks,
// lengths and rooms from read_catalogue, and the palette is worked out again here; table and
// manifest must agree with all three.
TEST_F(List, SampleImageAgainstItsCatalogue) {
    rivtex::sample::rom_image sample;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
    Bytes rom = sample.bytes;
    const ProcessResult table = list(rom);
    ASSERT_EQ(table.status, 0) << table.err;
    const ProcessResult manifest = list(rom, {"-j"});
    ASSERT_EQ(manifest.status, 0) << manifest.err;

    const rivtex::rom::catalogue catalogue =
        rivtex::rom::read_catalogue(rom.data(), static_cast<uint32_t>(rom.size()), 0x1BBEEC);
    // 36 textures of 4096 bytes give the 147456 unpacked bytes expected in the second line.
    ASSERT_EQ(catalogue.blocks.size(), 36u);
    uint64_t packed = 0;
    for (const auto &b : catalogue.blocks)
        packed += b.length;

    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_EQ(lines.size(), 3 + sample.blocks.size());
    EXPECT_EQ(lines[0], "ROM \"" + rom_path + "\": 0x800000 bytes, big-endian, CRC32 " +
                            crc_text(rom) + ", name \"RIVTEX SAMPLE\", code NRVE");
    EXPECT_EQ(lines[1], "36 textures under 8 palettes, " + std::to_string(packed) +
                            " bytes packed, 147456 unpacked; wheel palette 0x1BBEEC");
    const json doc = parse_manifest(manifest.out);
    const auto &textures = doc.at("textures");
    ASSERT_EQ(textures.size(), sample.blocks.size());
    size_t palette = 0;
    for (size_t k = 0; k < sample.blocks.size(); ++k) {
        const uint32_t offset = sample.blocks[k].offset;
        SCOPED_TRACE(hex(offset));
        // palette is carried from block to block. A block past the current entry moves it on by
        // one, hence an if and not a loop; a block at or before the entry leaves it alone.
        if (kRomCharacterPalettes[palette] < offset)
            ++palette;
        const auto &block = catalogue.blocks[k];
        EXPECT_EQ(block.offset, offset);
        // The fixed spaces and the width of 4 put the numbers under their headings. There is no
        // fifth column, since no sample texture repeats another.
        char row[80];
        std::snprintf(row, sizeof row, "0x%X    %4u  %4u  0x%X", offset,
                      static_cast<unsigned>(block.length), static_cast<unsigned>(block.room),
                      kRomCharacterPalettes[palette]);
        EXPECT_EQ(lines[3 + k], row);
        EXPECT_EQ(as_uint(textures.at(k).at("offset")), offset);
        EXPECT_EQ(as_uint(textures.at(k).at("packed")), block.length);
        EXPECT_EQ(as_uint(textures.at(k).at("room")), block.room);
        EXPECT_EQ(as_uint(textures.at(k).at("palette")), kRomCharacterPalettes[palette]);
        EXPECT_TRUE(textures.at(k).at("same_as").is_null()) << "every sample kart differs";
    }
}

// Offsets refer to the big-endian image and not to the file as stored, so everything after the
// first line must be the same for each order.
TEST_F(List, EveryByteOrderListsTheSameBlocks) {
    const Bytes big = placed_image().bytes();
    const ProcessResult reference = list(big);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<std::string> expected = lines_of(reference.out);

    Bytes unknown = big;
    unknown[0] = 0x12;  // another first word: read as it stands
    const struct {
        Bytes stored;
        const char *order;
    } cases[] = {
        {big, "big-endian"},
        {reorder(big, 1), "byte-swapped"},
        {reorder(big, 2), "word-swapped"},
        {unknown, "unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order);
        const ProcessResult table = list(c.stored);
        ASSERT_EQ(table.status, 0) << table.err;
        std::vector<std::string> lines = lines_of(table.out);
        ASSERT_EQ(lines.size(), expected.size());
        // The CRC32 is that of the file as stored, while name and code are read after the bytes
        // are put in order.
        EXPECT_EQ(lines[0], "ROM \"" + rom_path + "\": 0x63E278 bytes, " + c.order + ", CRC32 " +
                                crc_text(c.stored) + ", name \"LIST TEST\", code NLTE");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
                  std::vector<std::string>(expected.begin() + 1, expected.end()));

        const ProcessResult manifest = list(c.stored, {"-j"});
        ASSERT_EQ(manifest.status, 0) << manifest.err;
        const json doc = parse_manifest(manifest.out);
        EXPECT_EQ(doc.at("rom").at("byte_order").get<std::string>(), c.order);
        EXPECT_EQ(doc.at("rom").at("crc32").get<std::string>(), crc_text(c.stored));
        EXPECT_EQ(doc.at("textures").size(), placed_blocks().size());
    }
}

// The number may be hex, decimal or octal: 1048576 and 04000000, which is 4 x 8^6, are both
// 0x100000. Text that is no number gives 0 without an error, and the listing goes ahead with that
// offset.
TEST_F(List, WheelOffsetIsReadAsRivtexReadsIt) {
    RomImage rom = placed_image();
    const struct {
        const char *text;
        const char *shown;
        uint64_t value;
    } cases[] = {
        {"0x100000", "0x100000", 0x100000},
        {"1048576", "0x100000", 0x100000},
        {"04000000", "0x100000", 0x100000},
        {"abc", "0x0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ProcessResult r = list(rom.bytes(), {"-w", c.text});
        ASSERT_EQ(r.status, 0) << r.err;
        // The second line of the table shows the offset in hex, whichever way it was typed.
        EXPECT_NE(lines_of(r.out).at(1).find(std::string("; wheel palette ") + c.shown),
                  std::string::npos);
        // The value follows in the same argument, as in -jw0x100000: w takes whatever is left of
        // the cluster.
        const ProcessResult j = list(rom.bytes(), {std::string("-jw") + c.text});
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(as_uint(parse_manifest(j.out).at("wheel_palette")), c.value);
    }
}

// Finding no blocks is a result and not an error: status 0, the summary and headings without rows,
// and an empty array instead of null in the manifest. An empty game code is shown as a pair of
// quotes, where NLTE stands bare.
TEST_F(List, AnImageWithoutBlocksListsNone) {
    const Bytes rom = image_with_palettes().bytes();
    const ProcessResult r = list(rom);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ROM \"" + rom_path + "\": 0x63E278 bytes, big-endian, CRC32 " +
                            crc_text(rom) + ", name \"\", code \"\"");
    EXPECT_EQ(lines[1],
              "0 textures under 0 palettes, 0 bytes packed, 0 unpacked; wheel palette "
              "0x1BBEEC");
    const ProcessResult j = list(rom, {"-j"});
    EXPECT_EQ(j.status, 0);
    const json doc = parse_manifest(j.out);
    EXPECT_TRUE(doc.at("textures").is_array());
    EXPECT_TRUE(doc.at("textures").empty());
    EXPECT_EQ(doc.at("rom").at("name").get<std::string>(), "");
}

TEST_F(List, ImagesRefusedAsRivtexRefusesThem) {
    write_file(dir.file("empty.z64"), {});
    // One byte under the minimum, 0x63E277 against 0x63E278. The image in ok.z64 is long enough,
    // so its cases fail over the wheel palette and nothing else.
    write_file(dir.file("short.z64"), Bytes(kRomMinSize - 1, 0));
    write_file(dir.file("ok.z64"), image_with_palettes().bytes());
    // An empty file counts as a read error, not as too short. 0x63E1F9 leaves 0x7F bytes up to the
    // end of the image, too few for the palette. 0xFFFFFFFF is the largest offset there is: adding
    // a size to it in 32 bits would wrap to a small number that looks valid.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir.file("missing.z64")}, "Error reading in \"" + dir.file("missing.z64") + "\"\n"},
        {{dir.file("empty.z64")}, "Error reading in \"" + dir.file("empty.z64") + "\"\n"},
        {{dir.file("short.z64")},
         "ROM image \"" + dir.file("short.z64") +
             "\" is too short: 0x63E277 bytes, at least 0x63E278 needed\n"},
        {{"-w", "0x63E1F9", dir.file("ok.z64")},
         "Wheel palette at 0x63E1F9 lies beyond the end of \"" + dir.file("ok.z64") +
             "\" (0x63E278 bytes)\n"},
        {{"-w", "0xFFFFFFFF", dir.file("ok.z64")},
         "Wheel palette at 0xFFFFFFFF lies beyond the end of \"" + dir.file("ok.z64") +
             "\" (0x63E278 bytes)\n"},
    };
    for (const auto &c : cases) {
        // The message must be the same with and without -j, as the image is refused before either
        // output is begun.
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json)
                args.insert(args.begin(), "-j");
            SCOPED_TRACE(::testing::PrintToString(args));
            const ProcessResult r = run_list(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
}

// The scan ends at 0x170000, so the good block at 0x180000 must not be listed. run_list prints the
// table before it acts on the status, but returns before the gallery and the manifest: two rows
// without -j, nothing with it.
TEST_F(List, BadBlockAfterGoodOnesEndsTheListing) {
    // The size of 4096 is right, but 0x7FFFFF00 is an offset far beyond the 0x63E278 bytes of the
    // image, which makes the block corrupt.
    const Bytes corrupt = make_block(4096, 20, 0x7FFFFF00, {0xFF}, {}, {});
    // The first block unpacks to 0x800 bytes where a texture has 0x1000, or 4096. That message
    // gives the offset and both sizes in hex without 0x.
    const struct {
        Bytes block;
        std::string err;
    } cases[] = {
        {fill_block(3, 0x800), "170000: 800 > 1000\n"},
        {corrupt, "Corrupt MIO0 block at 0x170000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        RomImage rom = image_with_palettes();
        rom.put(0x150000, fill_block(1)).put(0x160000, fill_block(1)).put(0x170000, c.block);
        rom.put(0x180000, fill_block(4));
        // A new directory for each case, so an index.html found in it could not come from an
        // earlier case.
        TempDir pngs;
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {"-g", pngs.path().string()};
            if (json)
                args.push_back("-j");
            const ProcessResult r = list(rom.bytes(), args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            if (json) {
                EXPECT_EQ(r.out, "");
            } else {
                const std::vector<std::string> lines = lines_of(r.out);
                // Three lines before the rows and one for each good block. The totals cover these
                // two alone: 2 x 505 = 1010 and 2 x 4096 = 8192.
                ASSERT_EQ(lines.size(), 5u) << r.out;
                EXPECT_EQ(lines[1],
                          "2 textures under 1 palette, 1010 bytes packed, 8192 "
                          "unpacked; wheel palette 0x1BBEEC");
                EXPECT_EQ(lines[3], "0x150000     505   508  0x1E006C");
                EXPECT_EQ(lines[4], "0x160000     505   508  0x1E006C  0x150000");
            }
            EXPECT_FALSE(fs::exists(pngs.path() / "index.html"));
        }
    }
}

// run_list checks the directory before it reads the image, so not even the table is printed,
// unlike a failure while the page is being written.
TEST_F(List, GalleryDirectoryThatIsNotThere) {
    write_file(dir.file("plain"), {'x'});
    const struct {
        std::string dir;
        std::string err;
    } cases[] = {
        {dir.file("missing"),
         "PNG directory \"" + dir.file("missing") + "\": No such file or directory\n"},
        {dir.file("plain"), "PNG directory \"" + dir.file("plain") + "\" is not a directory\n"},
    };
    for (const auto &c : cases) {
        for (const char *mode : {"-g", "-jg"}) {
            SCOPED_TRACE(c.dir + " " + mode);
            const ProcessResult r = list(placed_image().bytes(), {mode, c.dir});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
    // The command neither creates the gallery directory nor touches a plain file that has its
    // name.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    EXPECT_EQ(read_file(dir.file("plain")), Bytes{'x'});
}

// Entries other than the ones a test made: a temporary file left behind.
std::vector<std::string> names_in(const fs::path &path) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to give the same list on each
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(List, GalleryWhoseNameIsTakenByADirectory) {
    // The rename fails, even for root.
    TempDir blocked;
    // A plain file cannot be renamed over a directory, so the page gets as far as its temporary
    // file and fails at the last step.
    fs::create_directory(blocked.path() / "index.html");
    write_file((blocked.path() / "index.html" / "keep").string(), {'k'});
    // Both modes use the same directory, so the second run also meets whatever the first one left
    // there.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        std::vector<std::string> args = {"-g", blocked.path().string()};
        if (json)
            args.push_back("-j");
        const ProcessResult r = list(placed_image().bytes(), args);
        EXPECT_EQ(r.status, 1);
        // The command joins with '/' on every system.
        EXPECT_EQ(r.err, "Error writing \"" + blocked.path().string() + "/index.html" +
                             "\": cannot replace: Is a directory\n");
        // The table is printed before the gallery is tried and the manifest after it, so the same
        // failure leaves a full table or nothing.
        if (json) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(lines_of(r.out).size(), 3 + placed_blocks().size()) << "the table stands";
        }
        // The page's other files may be there; no temporary file is.
        for (const std::string &name : names_in(blocked.path()))
            EXPECT_NE(name.front(), '.') << name;
        // The directory in the way and the file inside it must survive the failed rename.
        EXPECT_EQ(read_file((blocked.path() / "index.html" / "keep").string()), Bytes{'k'});
    }
}

TEST_F(List, GalleryInADirectoryWithoutWritePermission) {
    // Where permission bits are not enforced the page would be written, and the failure expected
    // below would not come.
    if (!permissions_bind())
        GTEST_SKIP() << "permission bits do not bind root, nor anyone on Windows";
    TempDir locked;
    // Reading and searching stay allowed, so the command finds the directory and passes its first
    // check; creating a file in it is what fails.
    fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const ProcessResult r = list(placed_image().bytes(), {"-jg", locked.path().string()});
    EXPECT_EQ(r.status, 1);
    // The message names the page the user asked for, not the temporary file that could not be
    // made.
    EXPECT_EQ(r.err, "Error writing \"" + locked.file("index.html") +
                         "\": cannot create a temporary file beside it: Permission denied\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
