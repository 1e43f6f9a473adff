// rivtex-patch as a user runs it: exact output, status and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "patch/bps_format.h"
#include "rom/rom.h"
#include "tests/support/test_support.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The program's path goes in front, so args holds just what a user would type after the program
// name; an empty args runs it with no command at all.
ProcessResult run_patch(std::vector<std::string> args) {
    args.insert(args.begin(), RIVTEX_PATCH_EXE);
    return run_process(args);
}

// Eight upper-case digits with leading zeros, so 0xAB gives 000000AB. This must stay the program's
// own format, because the expected lines are compared character by character.
std::string crc_text(const Bytes &bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", rivtex::patch::crc32_of(bytes.data(), bytes.size()));
    return text;
}

class PatchCommand : public ::testing::Test {
  protected:
    // dir comes first because the paths below are initialized from it, and members are initialized
    // in order of declaration. gtest builds a new fixture for each test, so each one works with
    // its own dir.
    TempDir dir;
    Bytes source, target;
    std::string source_path = dir.file("game.z64"), target_path = dir.file("mod.z64");
    std::string patch_path = dir.file("mod.bps"), out_path = dir.file("out.z64");

    void SetUp() override {
        // The seed is fixed and mt19937 gives the same sequence on every platform, so the action
        // counts expected below can be exact.
        std::mt19937 random(7);
        source.resize(1 << 16);
        for (uint8_t &b : source)
            b = static_cast<uint8_t>(random() % 4);  // runs and repeats, like an image
        // The byte order tests expect an image with this start to be reported as big-endian.
        // target is copied after the word is in place and changed only from offset 100 on, so both
        // images begin alike.
        const uint8_t word[] = {0x80, 0x37, 0x12, 0x40};
        std::copy(word, word + 4, source.begin());
        target = source;
        // Offsets 100, 1100 and so on up to 65100 make 66 lone changes. The XOR turns 0 to 3 into
        // 0x54 to 0x57, values the source does not hold, so each of these bytes really differs.
        for (size_t i = 100; i < target.size(); i += 1000)
            target[i] ^= 0x55;
        write_file(source_path, source);
        write_file(target_path, target);
    }

    // Leaves the patch from source to target at patch_path. The ASSERT macros return from this
    // helper alone, so after a failure here the calling test still goes on.
    void create() {
        const ProcessResult r = run_patch({"create", source_path, target_path, patch_path});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out + r.err, "");
    }

    // The files of the directory but those the test wrote itself.
    std::vector<std::string> others(const std::vector<std::string> &mine) const {
        // Paths are compared as strings, so mine must hold them as dir.file() gives them. The
        // listing does not descend into subdirectories, whose contents need a check of their own.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.path())) {
            const std::string path = entry.path().string();
            if (std::find(mine.begin(), mine.end(), path) == mine.end())
                names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(PatchCommand, CreatesAppliesAndDescribes) {
    create();
    ProcessResult r = run_patch({"apply", source_path, patch_path, out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(read_file(out_path) == target);

    // Each of the 133 actions takes two bytes: a SourceRead of up to 999 bytes has a two-byte
    // length, and a TargetRead has a one-byte length and its literal. With 11 bytes of header and
    // 12 of CRC32s that makes 289, so 400 leaves some room but still rules out a patch that stores
    // long stretches of the image.
    const Bytes patch = read_file(patch_path);
    EXPECT_LT(patch.size(), 400u);
    // The CRC32 on the first line covers the patch without its last four bytes, where that CRC32
    // itself is stored; hence the end() - 4 in the expected text.
    r = run_patch({"info", patch_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 66 changed bytes, each a TargetRead between SourceReads.
    EXPECT_EQ(r.out, "BPS patch \"" + patch_path + "\": " + std::to_string(patch.size()) +
                         " bytes, CRC32 " + crc_text(Bytes(patch.begin(), patch.end() - 4)) +
                         "\nSource: 65536 bytes, CRC32 " + crc_text(source) +
                         "\nTarget: 65536 bytes, CRC32 " + crc_text(target) +
                         "\nMetadata: none\nActions: 133 (SourceRead 67, TargetRead 66, "
                         "SourceCopy 0, TargetCopy 0)\n");

    // Metadata is shown with its bytes escaped.
    Bytes with_metadata = {'B',  'P', 'S', '1', 0x80, 0x80, 0x84, '<', '"', '\n',
                           0xE9, 0,   0,   0,   0,    0,    0,    0,   0};
    // The bytes so far are the magic, a source and a target size of 0, a metadata size of 4, the
    // metadata, and two zero CRC32s, which is the CRC32 of no bytes. The patch's own CRC32 covers
    // all of that and follows low byte first: 0x12345678 would be added as 78 56 34 12.
    const uint32_t crc = rivtex::patch::crc32_of(with_metadata.data(), with_metadata.size());
    for (int i = 0; i < 4; ++i)
        with_metadata.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    write_file(dir.file("meta.bps"), with_metadata);
    r = run_patch({"info", dir.file("meta.bps")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Of the four metadata bytes "<" stays as it is, the quote gets a backslash, and the newline
    // and 0xE9 become hex escapes. The output therefore stays on one line.
    EXPECT_NE(r.out.find("\nMetadata: 4 bytes, \"<\\\"\\x0A\\xE9\"\nActions: 0 (SourceRead 0,"),
              std::string::npos)
        << r.out;

    // Empty files on either side.
    const std::string empty = dir.file("empty");
    write_file(empty, {});
    // From nothing to an image, from an image to nothing, and from nothing to nothing. Each turn
    // writes over the patch and the output of the one before, so replacing existing files is
    // exercised too.
    for (const auto &[from, to] :
         {std::pair{empty, target_path}, std::pair{source_path, empty}, std::pair{empty, empty}}) {
        ASSERT_EQ(run_patch({"create", from, to, patch_path}).status, 0);
        r = run_patch({"apply", from, patch_path, out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(out_path) == read_file(to));
    }
}

// The patch is made once between the big-endian images, then applied to the same source stored in
// each of the other two orders.
TEST_F(PatchCommand, AppliesToAnotherByteOrderAndWritesThatOrder) {
    create();
    for (const auto order :
         {rivtex::rom::byte_order::byte_swapped, rivtex::rom::byte_order::word_swapped}) {
        Bytes swapped = source, expected = target;
        // Source and target are swapped alike: OUT must come out in the order of the SOURCE given,
        // not in the patch's, so the expected bytes are the target in that same order.
        rivtex::rom::swap_byte_order(swapped.data(), swapped.size(), order);
        rivtex::rom::swap_byte_order(expected.data(), expected.size(), order);
        const std::string swapped_path = dir.file("game.v64");
        write_file(swapped_path, swapped);
        const ProcessResult r = run_patch({"apply", swapped_path, patch_path, out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        // The conversion is a note and not an error: it goes to standard error while the status
        // stays 0. The whole text is compared, so nothing else may be printed there.
        EXPECT_EQ(r.err, "Note: \"" + swapped_path + "\" is " +
                             rivtex::rom::byte_order_name(order) +
                             " and the patch is for its big-endian form: applied to that form, "
                             "the result is written " +
                             rivtex::rom::byte_order_name(order) + "\n");
        EXPECT_TRUE(read_file(out_path) == expected);
    }
    // And the other way: a patch made between byte-swapped images, applied
    // to the big-endian one.
    Bytes swapped = source, swapped_target = target;
    // Now the patch records the CRC32 of the byte-swapped source. The big-endian file fails the
    // direct match, is converted for the patch, and the result must be converted back to equal the
    // plain target.
    rivtex::rom::swap_byte_order(swapped.data(), swapped.size(),
                                 rivtex::rom::byte_order::byte_swapped);
    rivtex::rom::swap_byte_order(swapped_target.data(), swapped_target.size(),
                                 rivtex::rom::byte_order::byte_swapped);
    write_file(dir.file("a.v64"), swapped);
    write_file(dir.file("b.v64"), swapped_target);
    ASSERT_EQ(run_patch({"create", dir.file("a.v64"), dir.file("b.v64"), patch_path}).status, 0);
    const ProcessResult r = run_patch({"apply", source_path, patch_path, out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("is big-endian and the patch is for its byte-swapped form"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(out_path) == target);
}

// All cases share one directory and run one after another, so a file left behind by any of them
// would show up in the check that follows it.
TEST_F(PatchCommand, EveryFailureIsOneLineAndLeavesNoFile) {
    create();
    const Bytes patch = read_file(patch_path);
    // Returns the path it has written to, so that a case can create its file right inside its
    // argument list.
    auto saved = [&](const std::string &name, Bytes bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    };
    // One flipped bit in the middle, with the recorded CRC32 left as it was, so the patch must
    // fail its own check before any action is applied.
    Bytes damaged = patch;
    damaged[damaged.size() / 2] ^= 1;
    // The last twelve bytes are the CRC32s of source, target and patch, so size - 8 is the first
    // byte of the target's. With the patch's CRC32 made right again, the patch passes its own
    // check and only the comparison with the finished result can fail.
    Bytes wrong_result = patch;
    wrong_result[wrong_result.size() - 8] ^= 1;  // the target's CRC32, then the patch's again
    const uint32_t crc = rivtex::patch::crc32_of(wrong_result.data(), wrong_result.size() - 4);
    for (int i = 0; i < 4; ++i)
        wrong_result[wrong_result.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    // Whole, but its one SourceRead reaches past an empty source.
    Bytes bad_action = {'B', 'P', 'S', '1', 0x80, 0x81, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    // The sizes are 0 for the source and 1 for the target, and the single action reads one byte of
    // the source. The valid CRC32 added here lets info get past the whole-patch check and reach
    // the actions.
    const uint32_t bad_crc = rivtex::patch::crc32_of(bad_action.data(), bad_action.size());
    for (int i = 0; i < 4; ++i)
        bad_action.push_back(static_cast<uint8_t>(bad_crc >> (8 * i)));
    Bytes other = source;
    // The size and the first four bytes stay the same, so neither gives the difference away. The
    // expected message holds the CRC32 of this file as stored, which also checks that trying other
    // byte orders leaves the source as it was.
    other[5] ^= 1;
    const std::string other_path = saved("other.z64", other);
    const std::string missing = dir.file("missing");
    const std::string subdir = dir.file("subdir");
    fs::create_directory(subdir);
    // err is the start of the expected line, and texts ending in "its CRC32 is " leave out the
    // numbers that follow. The saved() calls run while the array is built, so all damaged files
    // exist before the first case runs, and the last case can use damaged.bps again.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"wrong source",
         {"apply", other_path, patch_path, out_path},
         "Error applying \"" + patch_path + "\": it is for a source of 65536 bytes with CRC32 " +
             crc_text(source) + "; \"" + other_path + "\" has 65536 bytes with CRC32 " +
             crc_text(other) + "\n"},
        {"damaged patch",
         {"apply", source_path, saved("damaged.bps", damaged), out_path},
         "\"" + dir.file("damaged.bps") + "\" is a damaged or truncated BPS patch: its CRC32 is "},
        {"truncated patch",
         {"apply", source_path, saved("cut.bps", Bytes(patch.begin(), patch.end() - 1)), out_path},
         "\"" + dir.file("cut.bps") + "\" is a damaged or truncated BPS patch: its CRC32 is "},
        {"header cut",
         {"apply", source_path, saved("short.bps", Bytes(patch.begin(), patch.begin() + 6)),
          out_path},
         "\"" + dir.file("short.bps") + "\" is a damaged or truncated BPS patch\n"},
        {"not a patch",
         {"apply", source_path, source_path, out_path},
         "\"" + source_path + "\" is not a BPS patch\n"},
        {"wrong result",
         {"apply", source_path, saved("result.bps", wrong_result), out_path},
         "Error applying \"" + dir.file("result.bps") + "\" to \"" + source_path +
             "\": the result does not have the CRC32 the patch records\n"},
        {"missing source",
         {"apply", missing, patch_path, out_path},
         "Error reading \"" + missing + "\": No such file or directory\n"},
        {"directory as patch",
         {"apply", source_path, subdir, out_path},
         "Error reading \"" + subdir + "\": Is a directory\n"},
        {"unwritable output",
         {"apply", source_path, patch_path, missing + "/out.z64"},
         "Error writing \"" + missing +
             "/out.z64\": cannot create a temporary file beside it: "
             "No such file or directory\n"},
        {"output is a directory",
         {"apply", source_path, patch_path, subdir},
         "Error writing \"" + subdir + "\": cannot replace: Is a directory\n"},
        {"create from a missing target",
         {"create", source_path, missing, out_path},
         "Error reading \"" + missing + "\": No such file or directory\n"},
        {"create into a missing directory",
         {"create", source_path, target_path, missing + "/out.z64"},
         "Error writing \"" + missing +
             "/out.z64\": cannot create a temporary file beside it: "
             "No such file or directory\n"},
        {"info of a patch whose action is out of range",
         {"info", saved("action.bps", bad_action)},
         "\"" + dir.file("action.bps") +
             "\" is a damaged BPS patch: an action reaches outside the source or the target\n"},
        {"info of a damaged patch",
         {"info", dir.file("damaged.bps")},
         "\"" + dir.file("damaged.bps") + "\" is a damaged or truncated BPS patch: its CRC32 is "},
    };
    // out_path is left out on purpose: no case may create it, so others() would name it if one
    // did.
    const std::vector<std::string> mine = {source_path,
                                           target_path,
                                           patch_path,
                                           other_path,
                                           dir.file("damaged.bps"),
                                           dir.file("cut.bps"),
                                           dir.file("short.bps"),
                                           dir.file("result.bps"),
                                           dir.file("action.bps"),
                                           subdir};
    for (const auto &c : cases) {
        const ProcessResult r = run_patch(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Only the start is compared here; the count of newlines below then makes sure that the
        // message is a single line, with no usage text or second report after it.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // front() is evaluated only when the expectation fails, and then the list has at least one
        // name.
        EXPECT_TRUE(others(mine).empty()) << c.name << ": " << others(mine).front();
        // others() sees subdir but not its contents. When subdir is the output, a temporary file
        // left in it would be caught here.
        EXPECT_TRUE(fs::is_empty(subdir)) << c.name;
    }
}

TEST_F(PatchCommand, HelpVersionAndBadArguments) {
    ProcessResult r = run_patch({"-h"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the rest.
    EXPECT_EQ(r.out.rfind("Usage: rivtex-patch apply SOURCE PATCH OUT\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string usage = r.out;
    // One file of three is given, yet help wins: the option ends the reading before the number of
    // files is checked.
    r = run_patch({"apply", "a", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    r = run_patch({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rivtex-patch 0.1.0\n");
    // Each line must be followed by the complete usage text on standard error. The rows cover no
    // command, unknown options after a command, an option in the command's place, an unknown
    // command, and too few or too many files.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } bad[] = {
        {{}, "No command given: apply, create or info"},
        {{"info", "--frobnicate", "x"}, "rivtex-patch: unrecognized option '--frobnicate'"},
        {{"info", "-x", "x"}, "rivtex-patch: invalid option -- 'x'"},
        {{"--frobnicate", "info", "x"}, "Unknown command \"--frobnicate\": apply, create or info"},
        {{"patch", "a"}, "Unknown command \"patch\": apply, create or info"},
        {{"apply", "a", "b"}, "apply needs SOURCE, PATCH and OUT"},
        {{"create", "a", "b", "c", "d"}, "create needs SOURCE, TARGET and PATCH"},
        {{"info"}, "info needs PATCH"},
    };
    for (const auto &b : bad) {
        r = run_patch(b.args);
        EXPECT_EQ(r.status, 1) << b.line;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, b.line + "\n" + usage);
    }
    // "--" lets a file begin with a dash.
    write_file(dir.file("-p.bps"), {});
    // The file is empty and so lacks the magic. A complaint about its content, not about the
    // arguments, shows that info took what follows "--" as its file.
    r = run_patch({"info", "--", dir.file("-p.bps")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"" + dir.file("-p.bps") + "\" is not a BPS patch\n");
}

}  // namespace
