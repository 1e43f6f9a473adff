// Output files replaced whole: a temporary file beside the target, renamed.
#include "util/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/number.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kNew = {1, 2, 3};

bool replace(const std::string &path, const Bytes &bytes = kNew) {
    return rivtex::replace_file(path.c_str(), bytes.data(), bytes.size());
}

// Hidden names are counted too, so a temporary file left behind would raise the number; "." and
// ".." are not.
size_t entries(const fs::path &dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir))
        ++count;
    return count;
}

TEST(ReplaceFile, CreatesOrReplacesKeepingTheMode) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    ASSERT_TRUE(replace(path));
    EXPECT_EQ(read_file(path), kNew);
    // A new file usually gets 0644, so 0640 shows below whether the mode came from the old file or
    // was made afresh.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replace(path, {9}));
    EXPECT_EQ(read_file(path), Bytes{9});
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    if (!kOnWindows) {  // no POSIX modes there
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left
}

TEST(ReplaceFile, ASymbolicLinkStaysALink) {
    if (kOnWindows)
        GTEST_SKIP() << "symbolic links need privileges on Windows";
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    write_file(dir.file("real/target.bin"), {7});
    // The link's text is relative to the folder holding it, so the replacement has to resolve it
    // from there and not from the current directory.
    fs::create_symlink("real/target.bin", dir.path() / "link.bin");
    // Nothing named "missing.bin" exists yet; replacing through this link has to create it.
    fs::create_symlink("missing.bin", dir.path() / "dangling.bin");
    ASSERT_TRUE(replace(dir.file("link.bin")));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.bin"));
    EXPECT_EQ(read_file(dir.file("real/target.bin")), kNew);
    // The temporary file belongs beside the file finally named, so "real" is the folder to check
    // for leftovers.
    EXPECT_EQ(entries(dir.path() / "real"), 1u);
    ASSERT_TRUE(replace(dir.file("dangling.bin")));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.bin"));
    EXPECT_EQ(read_file(dir.file("missing.bin")), kNew);
}

TEST(ReplaceFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    EXPECT_FALSE(replace(dir.file("sub")));  // a directory
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
    EXPECT_EQ(entries(dir.path() / "sub"), 0u);
    EXPECT_FALSE(replace(dir.file("none/out.bin")));  // no such directory
    if (!kOnWindows) {                                // links need privileges there
        // The link names itself, so following it never ends at a file and the limit on links has
        // to stop it.
        fs::create_symlink("loop.bin", dir.path() / "loop.bin");
        EXPECT_FALSE(replace(dir.file("loop.bin")));
    }
    // A superuser can write to a folder in spite of its mode, so this part runs only where
    // permissions take effect.
    if (permissions_bind()) {
        write_file(dir.file("sub/kept.bin"), {5});
        // Without write permission on the folder no temporary file can be created in it, although
        // "kept.bin" itself could still be written. Write permission is restored before the checks
        // that follow.
        fs::permissions(dir.path() / "sub", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(replace(dir.file("sub/kept.bin")));
        fs::permissions(dir.path() / "sub", fs::perms::owner_all);
        EXPECT_EQ(read_file(dir.file("sub/kept.bin")), Bytes{5});
        EXPECT_EQ(entries(dir.path() / "sub"), 1u);
    }
}

TEST(Numbers, AsCReadsThem) {
    // parse_offset always yields a number: text that is none gives 0, and both "-1" and a value
    // one above 32 bits give the largest one. A leading 0 means octal, so "010000" is 4096, or
    // 0x1000.
    EXPECT_EQ(rivtex::parse_offset("0x1000"), 0x1000u);
    EXPECT_EQ(rivtex::parse_offset("010000"), 0x1000u);
    EXPECT_EQ(rivtex::parse_offset("abc"), 0u);
    EXPECT_EQ(rivtex::parse_offset("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(rivtex::parse_offset("0x100000000"), 0xFFFFFFFFu);
    EXPECT_EQ(rivtex::parse_number("0x40"), 64u);
    EXPECT_EQ(rivtex::parse_number("0100"), 64u);
    EXPECT_EQ(rivtex::parse_number("64"), 64u);
    // parse_number refuses what parse_offset lets through: signs, leading spaces, trailing
    // letters, a prefix without digits, and 4294967296, which is one more than 32 bits hold.
    for (const char *bad : {"", "-1", "+1", "12x", "0x", " 1", "4294967296"})
        EXPECT_FALSE(rivtex::parse_number(bad).has_value()) << bad;
    // The second argument is an upper limit, so 65 is refused where 64 is the most allowed.
    EXPECT_FALSE(rivtex::parse_number("65", 64).has_value());
}

}  // namespace
