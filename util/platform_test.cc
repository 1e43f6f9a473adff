// The platform layer: names in any language, paths as each system writes
// them, replacing files that cannot be replaced, and the processors allowed.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/ordered_work.h"
#include "util/replace_file.h"
#include "util/util.h"

namespace {

using namespace rivtex::testing;
using Bytes = std::vector<uint8_t>;

// The names are sorted because a directory yields its entries in no set order, and the tests
// compare whole lists. The reader passes "." and ".." on, so they are dropped here. A folder that
// cannot be opened gives the same empty list as an empty one.
std::vector<std::string> names_in(const std::string &dir) {
    rivtex::directory_reader reader;
    std::vector<std::string> names;
    if (!reader.open(dir.c_str()))
        return names;
    while (const char *name = reader.next()) {
        if (std::string(name) != "." && std::string(name) != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Platform, NamesInAnyLanguage) {
    TempDir dir;
    // The bytes are UTF-8. The escape \x84 ends by itself because "r" is not a hexadecimal digit.
    const std::string folder = dir.path().string() + "/\xC3\x84rger";  // Ärger
    ASSERT_TRUE(rivtex::make_directory(folder.c_str()));
    EXPECT_EQ(rivtex::status_of(folder.c_str()).kind, rivtex::path_kind::directory);
    const std::string rom = folder + "/\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88.z64";  // カート.z64
    const Bytes bytes = {1, 2, 3, 4, 5};
    ASSERT_EQ(write_whole_file(rom.c_str(), bytes.data(), 5), 5);
    EXPECT_EQ(file_size_of(rom.c_str()), 5);
    EXPECT_EQ(names_in(folder),
              std::vector<std::string>{"\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88.z64"});

    // Only the first 3 of the 5 bytes are written, so the read below gives 3 only if the old tail
    // is gone; writing over the file in place would leave it at 5.
    ASSERT_TRUE(rivtex::replace_file(rom.c_str(), bytes.data(), 3));
    uint8_t *read = nullptr;
    ASSERT_EQ(read_whole_file(rom.c_str(), &read), 3);
    release_buffer(&read);
    EXPECT_EQ(names_in(folder).size(), 1u);  // no temporary file left

    // The entry is expected as the folder, a forward slash and the name, the same text as rom on
    // either system. The string is released with free.
    dir_listing listing;
    ASSERT_EQ(list_directory(folder.c_str(), ".z64", &listing), 0);
    ASSERT_EQ(listing.count, 1);
    EXPECT_EQ(std::string(listing.entries[0]), rom);
    std::free(listing.entries[0]);
}

TEST(Platform, BothSlashesOnWindows) {
    TempDir dir;
    const std::string base = dir.path().string();
    ASSERT_TRUE(rivtex::make_directory((base + "/a").c_str()));
    const Bytes bytes = {7};
    ASSERT_TRUE(rivtex::replace_file((base + "/a/x.bin").c_str(), bytes.data(), 1));
    // The path goes into "a" and out again, so it names the file only because the directory
    // exists.
    EXPECT_EQ(file_size_of((base + "/a/../a/x.bin").c_str()), 1);
    if (!kOnWindows)
        GTEST_SKIP() << "a backslash is an ordinary character of a POSIX file name";
    EXPECT_EQ(file_size_of((base + "\\a\\x.bin").c_str()), 1);
    ASSERT_TRUE(rivtex::replace_file((base + "\\a\\x.bin").c_str(), bytes.data(), 1));
    EXPECT_EQ(names_in(base + "\\a"), std::vector<std::string>{"x.bin"});
}

TEST(Platform, LeafAndShellWord) {
    // Each number is the index at which the last component starts. In "dir/" it is 4, the length
    // of the text, so the leaf is empty. In "\\server\share\x.z64" the last backslash is at 14,
    // which gives 15 on Windows, while POSIX sees no separator at all and gives 0.
    struct {
        const char *path;
        size_t posix, windows;
    } const leaves[] = {
        {"karts/0A1B.png", 6, 6},
        {"name", 0, 0},
        {"dir/", 4, 4},
        {"a\\b", 0, 2},
        {"C:\\Mods\\x", 0, 8},
        {"C:x.z64", 0, 2},
        {"\\\\server\\share\\x.z64", 0, 15},
    };
    for (const auto &c : leaves)
        EXPECT_EQ(rivtex::leaf_start(c.path), kOnWindows ? c.windows : c.posix) << c.path;

    // On POSIX a quote inside a word closes the quoted part, adds an escaped quote and opens a new
    // part. On Windows a backslash at the end is doubled only when the word is quoted, so "C:\"
    // stays as it is.
    struct {
        const char *word, *posix, *windows;
    } const words[] = {
        {"/home/me/karts", "/home/me/karts", "/home/me/karts"},
        {"C:\\Mods\\karts", "'C:\\Mods\\karts'", "C:\\Mods\\karts"},
        {"my karts", "'my karts'", "\"my karts\""},
        {"it's", "'it'\\''s'", "\"it's\""},
        {"a&b", "'a&b'", "\"a&b\""},
        {"C:\\", "'C:\\'", "C:\\"},
        {"C:\\my dir\\", "'C:\\my dir\\'", "\"C:\\my dir\\\\\""},
    };
    for (const auto &c : words)
        EXPECT_EQ(rivtex::shell_word(c.word), kOnWindows ? c.windows : c.posix) << c.word;
}

TEST(Platform, AbsolutePathsFromTheRoot) {
    const std::string here = rivtex::absolute_path(".");
    // The test makes no directory "x", so the ".." has to be resolved from the text alone.
    const std::string inside = rivtex::absolute_path("x/../y.z64");
    EXPECT_EQ(inside.substr(0, here.size()), here);
    EXPECT_EQ(inside.substr(rivtex::leaf_start(inside)), "y.z64");
    if (kOnWindows) {
        EXPECT_EQ(inside.find('/'), std::string::npos) << inside;
    }
}

// Windows keeps a read-only file and one open without sharing in place; the
// replacement must say so and leave both files as they were.
TEST(Platform, ReplacingAFileThatMustStay) {
    if (!kOnWindows)
        GTEST_SKIP() << "POSIX replaces a read-only or open file by rename";
    // The two contents differ in length, so a size of 2 at the end shows that the old bytes
    // stayed.
    const Bytes old_bytes = {1, 1}, new_bytes = {2, 2, 2};
    TempDir dir;
    const std::string read_only = dir.file("read-only.bin");
    write_file(read_only, old_bytes);
    ASSERT_TRUE(make_read_only(read_only));
    const std::string busy = dir.file("busy.bin");
    write_file(busy, old_bytes);
    // hold is declared after dir and so destroyed before it, after both replacements have been
    // tried.
    const held_open hold(busy);
    ASSERT_TRUE(hold.held());

    for (const std::string &path : {read_only, busy}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rivtex::replace_file(path.c_str(), new_bytes.data(), new_bytes.size()));
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A caller prints nothing more on failure, so the message must name the path and be
        // exactly one line.
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(file_size_of(path.c_str()), 2);
    }
    EXPECT_EQ(names_in(dir.path().string()),
              (std::vector<std::string>{"busy.bin", "read-only.bin"}));
    // Windows does not delete a read-only file, so write permission is given back once the checks
    // are done.
    std::filesystem::permissions(read_only, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

TEST(Platform, WorkersFollowTheAffinityMask) {
    // The variable overrides the processor count, so a value inherited from the caller's
    // environment would spoil the checks below.
    set_environment("RIVTEX_THREADS", nullptr);
    EXPECT_GE(rivtex::processor_count(), 1u);
    {
        // The inner block limits how long this object lives, so the restriction does not outlast
        // the checks that need it.
        const one_processor one;
        EXPECT_EQ(rivtex::processor_count(), 1u);
        EXPECT_EQ(rivtex::worker_count(), 1u);
        // An explicit number wins over the mask: 3 workers are given although one processor is
        // allowed.
        set_environment("RIVTEX_THREADS", "3");
        EXPECT_EQ(rivtex::worker_count(), 3u);
        set_environment("RIVTEX_THREADS", nullptr);
    }
}

}  // namespace
