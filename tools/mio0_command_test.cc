// The mio0 command, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace rivtex::testing;
using Bytes = std::vector<uint8_t>;

// Takes the arguments by value so the executable's path can be put in front of them; the caller's
// list, such as a table row used again in a trace, stays unchanged.
ProcessResult mio0(std::vector<std::string> args) {
    args.insert(args.begin(), MIO0_EXE);
    return run_process(args);
}

// Googletest builds a new fixture for each test, so no files carry over between tests. The
// directory must be declared before the three paths, since their initializers call it and members
// are initialized in declaration order.
class Mio0Command : public ::testing::Test {
  protected:
    TempDir dir;
    std::string in = dir.file("in.bin");
    std::string packed = dir.file("packed.mio0");
    std::string out = dir.file("out.bin");
};

TEST_F(Mio0Command, HelpAndBadArguments) {
    const ProcessResult help = mio0({"-h"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("Usage: mio0 -c IN OUT\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    // Each row pairs arguments with the first line expected on standard error. The operands a and
    // b are mere placeholders, because these errors must be reported instead of any failure to
    // open them.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } bad[] = {
        {{}, "mio0: give one of -c and -d\n"},
        {{"-c"}, "mio0: name IN and OUT\n"},
        {{"-c", "a"}, "mio0: name IN and OUT\n"},
        {{"-c", "a", "b", "c"}, "mio0: only two files may be given: \"c\"\n"},
        {{"a", "b"}, "mio0: give one of -c and -d\n"},
        {{"-x", "a", "b"}, "mio0: invalid option -- 'x'\n"},
        {{"-c", "-d", "a", "b"}, "mio0: give one of -c and -d\n"},
        {{"-cd", "a", "b"}, "mio0: give one of -c and -d\n"},
        {{"-d", "a", "b", "-o"}, "mio0: option requires an argument -- 'o'\n"},
        {{"-d", "a", "b", "--offset"}, "mio0: option '--offset' requires an argument\n"},
        {{"-d", "-o", "zz", "a", "b"},
         "mio0: the offset must be a number from 0 to 0xFFFFFFFF: \"zz\"\n"},
        {{"-d", "-o", "-1", "a", "b"},
         "mio0: the offset must be a number from 0 to 0xFFFFFFFF: \"-1\"\n"},
        {{"-d", "-o", "0x100000000", "a", "b"},
         "mio0: the offset must be a number from 0 to 0xFFFFFFFF: \"0x100000000\"\n"},
        {{"-c", "-o", "4", "a", "b"}, "mio0: -o is for -d only\n"},
        {{"--compress", "--level=9", "a", "b"}, "mio0: unrecognized option '--level=9'\n"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = mio0(c.args);
        EXPECT_EQ(r.status, 1);
        // The usage text captured from -h must follow the message exactly, so its wording is not
        // repeated here.
        EXPECT_EQ(r.err, c.line + help.out);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Mio0Command, PacksAndUnpacks) {
    Bytes data;
    // The remainder and quotient are taken before the XOR: i = 300 gives 49 ^ 3 = 50. Operands
    // stay at or below 250 and 103, so the result always fits a byte.
    for (int i = 0; i < 10000; ++i)
        data.push_back(static_cast<uint8_t>(i % 251 ^ i / 97));
    write_file(in, data);
    const ProcessResult c = mio0({"-c", in, packed});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out + c.err, "");
    const Bytes block = read_file(packed);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{'M', 'I', 'O', '0'}));

    const ProcessResult d = mio0({"-d", packed, out});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out + d.err, "");
    EXPECT_EQ(read_file(out), data);

    // The same block inside a larger file, found at its offset.
    Bytes container(0x30 + block.size(), 0xAA);
    // The block starts at index 48, after the 0xAA filler, and ends exactly where the container
    // does.
    std::copy(block.begin(), block.end(), container.begin() + 0x30);
    write_file(in, container);
    // The offset is given as separate hexadecimal, attached to bundled short options after an
    // operand, and as decimal 48 in a long option, with -- ending the options.
    for (const auto &args :
         {std::vector<std::string>{"-d", "-o", "0x30", in, out},
          std::vector<std::string>{in, "-do0x30", out},
          std::vector<std::string>{"--decompress", "--offset=48", "--", in, out}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Without this, output left by the previous run could satisfy the comparison.
        std::filesystem::remove(out);
        ASSERT_EQ(mio0(args).status, 0);
        EXPECT_EQ(read_file(out), data);
    }
}

TEST_F(Mio0Command, EachFailureHasItsMessage) {
    // These 17 bytes lack the MIO0 signature, and offset 0x100 lies well past their end.
    write_file(in, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'c', 'k', '.', '.', '.', '.',
                         '.', '.'});
    const std::string missing = dir.file("missing");
    const std::string unwritable = dir.file("no/such/dir/out");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-c", missing, out}, "mio0: cannot open \"" + missing + "\"\n"},
        {{"-d", missing, out}, "mio0: cannot open \"" + missing + "\"\n"},
        {{"-d", in, out}, "mio0: no valid MIO0 block at offset 0x0 of \"" + in + "\"\n"},
        {{"-d", "-o", "0x100", in, out},
         "mio0: cannot read \"" + in + "\" in full from offset 0x100\n"},
        {{"-c", in, unwritable}, "mio0: cannot create \"" + unwritable + "\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = mio0(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // A failed command must leave no output behind; as the cases share this path, a stray file
        // would also fail later ones.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // On Linux this device opens normally but fails writes as if the disk were full, which reaches
    // the write error rather than the create error. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        const ProcessResult r = mio0({"-c", in, "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "mio0: could not write all of \"/dev/full\"\n");
    }
}

}  // namespace
