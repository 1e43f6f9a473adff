// The command line and the scan, driven as a user would: the built program
// against ROM images made by the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/rom_builder.h"
#include "tests/support/test_support.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;

// Compared character for character with the program's error output, so any change to the help text
// has to be made here too.
const std::string kUsage =
    "Usage: rivtex [-d PNG_DIR] [-w WHEEL_PAL] XELO_ROM\n\nrivtex v0.1: XELO kart texture "
    "dumper\n\nOptional arguments:\n -d PNG_DIR    output directory for PNG textures (default: "
    "\"karts\")\n -w WHEEL_PAL  wheel palette offset in ROM (default: 0x1BBEEC)\n -v            "
    "verbose progress output\n\nFile arguments:\n XELO_ROM      input XELO ROM file\n";

// dir must stay the first member: the initialisers of the two paths call it, and members are
// initialised in order of declaration.
class Cli : public ::testing::Test {
  protected:
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string out_dir = dir.file("out");

    // Puts the extra options before the standard ones. As the last -d wins, a directory passed in
    // extra would have no effect here.
    ProcessResult dump(const RomImage &rom, std::vector<std::string> extra = {}) {
        rom.write(rom_path);
        extra.insert(extra.end(), {"-d", out_dir, rom_path});
        return run_rivtex(extra);
    }

    // Holds only for runs with the default wheel palette offset, which is written into the
    // expected text.
    std::string verbose_head(uint32_t size) const {
        return "Arguments: \"" + rom_path + "\" \"" + out_dir + "\" 0x1BBEEC\nLoading \"" +
               rom_path + "\"\nLoaded 0x" + hex(size) + " bytes from \"" + rom_path +
               "\"\nAllocating palettes from C: 0x1E006C W: 0x1BBEEC\n";
    }

    // The offset names the PNG, and 0x1000 is the 64 x 64 indices of one texture at a byte each.
    std::string block_lines(uint32_t offset) const {
        return "Inflating MIO0 block 0x" + hex(offset) +
               "\nConverting 0x1000 bytes from raw CI to RGBA\nWriting out PNG \"" + out_dir + "/" +
               hex(offset) + ".png\"\n";
    }
};

TEST_F(Cli, UsageErrors) {
    // Covers no ROM path, two paths, an option at the end without its value, and unknown options,
    // a lone "-" among them. In {"-d", "out"} the option consumes "out", so no ROM path is left.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-v"},
        {"-d", "out"},
        {"rom", "second"},
        {"rom", "-w"},
        {"rom", "-d"},
        {"-x", "rom"},
        {"-", "rom"},
        {"-d", "out", "-x"},
        {"-w", "0x10", "-q"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = run_rivtex(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, OptionValues) {
    struct Case {
        std::vector<std::string> args;
        std::string arguments_line;
    };
    const std::string missing = dir.file("missing");
    // The ROM does not exist, so each run stops right after echoing its arguments. Offsets accept
    // any C base, so octal 010000 is 0x1000; text without digits gives 0, and both -1 and
    // 0x100000000 come out as 0xFFFFFFFF. Only the first letter after the dash counts: "-vq" is
    // -v, and "-dout" still takes its directory from the next argument, "x".
    const std::vector<Case> cases = {
        {{"-v", "-w", "0x1000"}, "\"karts\" 0x1000"},
        {{"-v", "-w", "4096"}, "\"karts\" 0x1000"},
        {{"-v", "-w", "010000"}, "\"karts\" 0x1000"},
        {{"-v", "-w", "abc"}, "\"karts\" 0x0"},
        {{"-v", "-w", "-1"}, "\"karts\" 0xFFFFFFFF"},
        {{"-v", "-w", "0x100000000"}, "\"karts\" 0xFFFFFFFF"},
        {{"-v", "-w", "1", "-w", "2"}, "\"karts\" 0x2"},
        {{"-vq", "-dout", "x"}, "\"x\" 0x1BBEEC"},
        {{"-verbose", "-d", "a", "-d", "b"}, "\"b\" 0x1BBEEC"},
        {{"-v", "-d", "-w"}, "\"-w\" 0x1BBEEC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back(missing);
        const ProcessResult r = run_rivtex(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Arguments: \"" + missing + "\" " + c.arguments_line + "\nLoading \"" +
                             missing + "\"\n");
        EXPECT_EQ(r.err, "Error reading in \"" + missing + "\"\n");
    }
    // -d takes the next argument even when it looks like an option.
    const ProcessResult r = run_rivtex({"-d", "-v", missing});
    // Empty output shows that "-v" was taken as the directory and did not switch on verbose mode.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error reading in \"" + missing + "\"\n");
    EXPECT_FALSE(fs::exists("-v"));
}

TEST_F(Cli, UnreadableRomImages) {
    write_file(dir.file("empty"), {});
    fs::create_directory(dir.file("a-directory"));
    // An absent file, an empty one, a directory and an empty path all give the same message. The
    // output directory must not appear, so the ROM has to be read before it is created.
    const std::vector<std::string> paths = {dir.file("missing"), dir.file("empty"),
                                            dir.file("a-directory"), ""};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const ProcessResult r = run_rivtex({"-d", out_dir, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error reading in \"" + path + "\"\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out_dir));
    }
}

TEST_F(Cli, RefusesWhatWouldReadOrWriteOutOfBounds) {
    struct Case {
        const char *name;
        size_t rom_size;
        std::vector<std::string> args;
        std::string err;
    };
    // Pads the last path component so that the whole path is exactly 249 or 248 characters. At
    // 248, the slash, six hexadecimal digits and ".png" bring a PNG path to 259.
    const std::string dir249 = dir.file(std::string(249 - dir.file("").size(), 'd'));
    const std::string dir248 = dir.file(std::string(248 - dir.file("").size(), 'd'));
    // The wheel palette takes 64 entries of 2 bytes, so an offset 127 bytes before the end is one
    // byte over. Offset 0xFFFFFFFF plus 128 wraps to 0x7F in 32 bits, so a check on a wrapped sum
    // would let it through.
    const std::vector<Case> cases = {
        {"ROM one byte short",
         kRomMinSize - 1,
         {},
         "ROM image \"" + rom_path + "\" is too short: 0x63E277 bytes, at least 0x63E278 needed\n"},
        {"tiny ROM",
         4,
         {},
         "ROM image \"" + rom_path + "\" is too short: 0x4 bytes, at least 0x63E278 needed\n"},
        {"wheel palette wraps around",
         kRomMinSize,
         {"-w", "0xFFFFFFFF"},
         "Wheel palette at "
         "0xFFFFFFFF lies beyond the end of \"" +
             rom_path + "\" (0x63E278 bytes)\n"},
        {"wheel palette one byte over",
         kRomMinSize,
         {"-w", "0x" + hex(kRomMinSize - 127)},
         "Wheel palette at 0x" + hex(kRomMinSize - 127) + " lies beyond the end of \"" + rom_path +
             "\" (0x63E278 bytes)\n"},
        {"output directory too long",
         kRomMinSize,
         {"-d", dir249},
         "PNG directory is too long: at most 248 characters\n"},
        {"directory too long to hold",
         kRomMinSize,
         {"-d", std::string(260, 'd')},
         "PNG directory is too long: at most 259 characters\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RomImage(c.rom_size).write(rom_path);
        std::vector<std::string> args = {"-d", out_dir};
        // A case's own -d follows the default one and therefore replaces it.
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(rom_path);
        const ProcessResult r = run_rivtex(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(out_dir));
        EXPECT_FALSE(fs::exists(dir249));
    }
    const ProcessResult too_long = run_rivtex({std::string(260, 'r')});
    EXPECT_EQ(too_long.status, 1);
    EXPECT_EQ(too_long.err, "ROM path is too long: at most 259 characters\n");

    // The limits themselves are accepted.
    RomImage(kRomMinSize).write(rom_path);
    // A palette 128 bytes before the end fits exactly. The image contains no textures, which still
    // counts as success, and the directory is created all the same.
    const ProcessResult at_limit =
        run_rivtex({"-d", dir248, "-w", "0x" + hex(kRomMinSize - 128), rom_path});
    EXPECT_EQ(at_limit.status, 0) << at_limit.err;
    EXPECT_TRUE(fs::is_directory(dir248));
}

TEST_F(Cli, VerboseRunOverBlocks) {
    RomImage rom;
    rom.put(0x145470, fill_block(1)).put(0x200000, fill_block(2));
    const ProcessResult r = dump(rom, {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Blocks must be reported in rising offset order, with nothing printed between or after them.
    EXPECT_EQ(r.out, verbose_head(kRomMinSize) + block_lines(0x145470) + block_lines(0x200000));
    EXPECT_TRUE(fs::is_directory(out_dir));
}

TEST_F(Cli, ScanRangeAndAlignment) {
    struct Case {
        uint32_t offset;
        bool found;
    };
    // Both ends of the range, 0x145470 and 0x619730, are scanned, and one word outside either end
    // is not. Offset 0x150001 lies inside the range but off the 4-byte grid. A scan that finds
    // nothing writes a message to the error output yet exits with 0.
    const Case cases[] = {
        {0x145470 - 4, false}, {0x145470, true},  {0x150001, false},
        {0x619730, true},      {0x619734, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.offset));
        RomImage rom;
        rom.put(c.offset, fill_block(1));
        const ProcessResult r = dump(rom, {"-v"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, verbose_head(kRomMinSize) + (c.found ? block_lines(c.offset) : ""));
        EXPECT_EQ(r.err, c.found ? "" : "No textures found in \"" + rom_path + "\"\n");
    }
}

// A block of 4096 bytes whose length is literal_offset + 1; its pairs lie
// beyond that length, out of the way of whatever follows.
std::vector<uint8_t> block_of_length(uint32_t length) {
    // One literal and then 228 references need 229 flag bits, hence 29 bytes; 0x80 sets just the
    // first bit, which marks the literal. Each pair 0xF000 repeats the previous byte 18 times, and
    // 1 + 227 * 18 = 4087, so the 228th pair is needed to reach 4096.
    std::vector<uint8_t> flags(29, 0);
    flags[0] = 0x80;
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 228; ++i)
        pairs.insert(pairs.end(), {0xF0, 0x00});
    return make_block(4096, 0x200, length - 1, flags, pairs, {0x4F});
}

TEST_F(Cli, ScanResumesAtTheBlockEndRoundedDown) {
    // A block that declares the wrong size shows whether its offset is tested.
    const std::vector<uint8_t> decoy = make_block(0x800, 20, 20, {}, {}, {});
    struct Case {
        uint32_t length;
        uint32_t decoy_at;
        bool decoy_seen;
    };
    // A block of 0x123 bytes ends at 0x200123, which rounds down to 0x200120, so the decoy there
    // is tested and stops the run. With 0x124 bytes the scan resumes at 0x200124 and passes over a
    // decoy at 0x200120, while one at 0x200124 is seen.
    const Case cases[] = {
        {0x123, 0x200120, true},
        {0x124, 0x200120, false},
        {0x124, 0x200124, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.length) + " " + hex(c.decoy_at));
        RomImage rom;
        rom.put(0x200000, block_of_length(c.length));
        // Only the 16-byte header is written, which stays clear of the pairs at 0x200. It may
        // overwrite the block's single literal, but that only changes the colour of the texture,
        // not whether it unpacks.
        rom.put(c.decoy_at, std::vector<uint8_t>(decoy.begin(), decoy.begin() + 16));
        const ProcessResult r = dump(rom);
        if (c.decoy_seen) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, hex(c.decoy_at) + ": 800 > 1000\n");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(Cli, ScanAlwaysAdvances) {
    // Block length 1: the literal is the block's own first byte.
    std::vector<uint8_t> flags(29, 0);
    flags[0] = 0x80;
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 228; ++i)
        pairs.insert(pairs.end(), {0xF0, 0x00});
    RomImage rom;
    // With a length of 1 the end, 0x300001, rounds down to the block's own offset. Resuming there
    // would find the same block again without end, so the expected output lists it exactly once.
    rom.put(0x300000, make_block(4096, 48, 0, flags, pairs, {}));
    const ProcessResult r = dump(rom, {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, verbose_head(kRomMinSize) + block_lines(0x300000));
}

TEST_F(Cli, BadBlocksStopTheRun) {
    struct Case {
        const char *name;
        uint32_t offset;
        std::vector<uint8_t> block;
        std::string err;
    };
    // The size message prints the declared size in hexadecimal with the same "> 1000", even when
    // the size is 0. In the fourth case the literals would start at 0x719730, beyond the 0x63E278
    // bytes of the image. In the last, the first flag bit is 0, so the block opens with a back
    // reference before any byte has been written.
    const std::vector<Case> cases = {
        {"declares 0x800 bytes", 0x145470, fill_block(1, 0x800), "145470: 800 > 1000\n"},
        {"declares 0 bytes", 0x145474, fill_block(1, 0), "145474: 0 > 1000\n"},
        {"garbage after the mark",
         0x200000,
         {'M', 'I', 'O', '0', 0xFF, 0xFF, 0xFF, 0xFF},
         "200000: FFFFFFFF > 1000\n"},
        {"literals outside the image", 0x619730, make_block(4096, 20, 0x100000, {0xFF}, {}, {}),
         "Corrupt MIO0 block at 0x619730\n"},
        {"reference before the texture", 0x300000,
         make_block(4096, 20, 22, {0x00}, {0x00, 0x00}, {}), "Corrupt MIO0 block at 0x300000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RomImage rom;
        rom.put(c.offset, c.block);
        const ProcessResult r = dump(rom);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // Without -v nothing goes to standard output, even when the run fails.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
