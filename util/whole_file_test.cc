/*
 * Checks the whole-file functions against real files in a temporary directory, using POSIX calls
 * for sizes and times. Each test prepares its files with the support helpers, calls the C
 * functions and then looks at the result code, the file contents and, where it matters, the text
 * on standard error. Several checks depend on the exact system error text, and one runs only where
 * /dev/full exists.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/util.h"

namespace {

using rivtex::testing::read_file;
using rivtex::testing::set_times_to_1000;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files made by one test do not meet
// those of another.
class WholeFile : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(WholeFile, ReadsFilesWhole) {
    const std::string path = dir.file("ten");
    write_file(path, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    uint8_t *buffer = nullptr;
    // An assertion that ends the test, as the next line would otherwise read ten bytes through a
    // null pointer.
    ASSERT_EQ(read_whole_file(path.c_str(), &buffer), 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    release_buffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    release_buffer(&buffer);  // harmless on null

    const std::string empty = dir.file("empty");
    write_file(empty, {});
    ASSERT_EQ(read_whole_file(empty.c_str(), &buffer), 0);
    // An empty file must still give a buffer, so callers can tell success from failure and release
    // it the same way.
    EXPECT_NE(buffer, nullptr);
    release_buffer(&buffer);
}

TEST_F(WholeFile, ReadFailuresLeaveTheBufferAlone) {
    // The address of a local serves as a known value: a store to buffer during a failed read would
    // show in the comparisons.
    uint8_t marker = 0;
    uint8_t *buffer = &marker;
    EXPECT_EQ(read_whole_file(dir.file("missing").c_str(), &buffer), -1);
    EXPECT_EQ(buffer, &marker);
    // Only the sign is checked, because a directory may be turned down at the open or at a later
    // step, each with its own code.
    EXPECT_LT(read_whole_file(dir.path().string().c_str(), &buffer), 0) << "a directory is no file";
    EXPECT_EQ(buffer, &marker);
}

TEST_F(WholeFile, ReadLimitIsExactly256MiB) {
    const std::string path = dir.file("sparse");
    { std::ofstream create(path); }
    // Grows the empty file to 268435457 bytes, one past the limit, without writing that much data.
    ASSERT_EQ(truncate(path.c_str(), 0x10000001), 0);
    uint8_t marker = 0;
    uint8_t *buffer = &marker;
    EXPECT_EQ(read_whole_file(path.c_str(), &buffer), -2);
    EXPECT_EQ(buffer, &marker);

    ASSERT_EQ(truncate(path.c_str(), 0x10000000), 0);
    // Must end the test on failure: buffer would still point at marker, which is on the stack and
    // must not reach release_buffer.
    ASSERT_EQ(read_whole_file(path.c_str(), &buffer), 0x10000000);
    // Bytes added by truncate read as zero; the last index shows that the buffer spans the full
    // size.
    EXPECT_EQ(buffer[0x10000000 - 1], 0);
    release_buffer(&buffer);
}

TEST_F(WholeFile, WritesAndReportsCreationFailure) {
    const std::string path = dir.file("out");
    const Bytes data = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(write_whole_file(path.c_str(), data.data(), 5), 5);
    EXPECT_EQ(read_file(path), data);
    // Writing nothing still opens the file for writing, so the five bytes from before are gone.
    EXPECT_EQ(write_whole_file(path.c_str(), data.data(), 0), 0);
    EXPECT_TRUE(read_file(path).empty());

    const std::string bad = dir.file("no/such/file");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write_whole_file(bad.c_str(), data.data(), 5), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), bad + ": No such file or directory\n");

    ::testing::internal::CaptureStderr();
    // The wording is left open here; what counts is that something is printed and no file appears.
    EXPECT_EQ(write_whole_file(dir.file("negative").c_str(), data.data(), -1), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir.file("negative")));
}

TEST_F(WholeFile, CopiesFiles) {
    const std::string src = dir.file("src");
    const std::string dst = dir.file("dst");
    write_file(src, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(copy_whole_file(src.c_str(), dst.c_str()), 10);
    EXPECT_EQ(read_file(dst), read_file(src));

    const std::string empty = dir.file("empty");
    write_file(empty, {});
    EXPECT_EQ(copy_whole_file(empty.c_str(), dir.file("empty-copy").c_str()), 0);
    // The copy returns on size 0 before it opens the destination.
    EXPECT_FALSE(fs::exists(dir.file("empty-copy")));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(copy_whole_file(dir.file("missing").c_str(), dir.file("c").c_str()), -1);
    // A failed read is reported by its code alone; the message is left to the caller.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir.file("c")));
    // This device accepts the open but fails writes with "no space". Ten bytes fit the stream's
    // buffer, so the failure comes from fclose and the copy turns it into -1.
    if (fs::exists("/dev/full")) {
        // The bytes are lost when the stream is flushed at the close.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(copy_whole_file(src.c_str(), "/dev/full"), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/dev/full: No space left on device\n");
    }
}

TEST_F(WholeFile, TouchCreatesOrRefreshes) {
    const std::string path = dir.file("touched");
    EXPECT_EQ(touch_path(path.c_str()), 0);
    EXPECT_EQ(file_size_of(path.c_str()), 0);

    write_file(path, Bytes{'k', 'e', 'e', 'p'});
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Times far in the past let the checks below see a refresh without waiting for the clock to
    // move on.
    ASSERT_TRUE(set_times_to_1000(path));
    EXPECT_EQ(touch_path(path.c_str()), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_GT(after.st_mtime, 1000);
    EXPECT_GT(after.st_atime, 1000);
    EXPECT_EQ(read_file(path), (Bytes{'k', 'e', 'e', 'p'}));

    // Missing parent directories are not created on the way.
    EXPECT_EQ(touch_path(dir.file("no/such/file").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST_F(WholeFile, SizeOf) {
    write_file(dir.file("three"), Bytes{1, 2, 3});
    EXPECT_EQ(file_size_of(dir.file("three").c_str()), 3);
    EXPECT_EQ(file_size_of(dir.file("missing").c_str()), -1);
}

TEST_F(WholeFile, EnsureDirectoryCreatesOnlyWhereNothingIs) {
    const std::string sub = dir.file("sub");
    ensure_directory(sub.c_str());
    EXPECT_TRUE(fs::is_directory(sub));
    // The second call finds the directory and must leave it as it is.
    ensure_directory(sub.c_str());
    EXPECT_TRUE(fs::is_directory(sub));

    const std::string file = dir.file("file");
    write_file(file, Bytes{1});
    // A regular file in the way counts as something existing, so it is neither replaced nor
    // changed.
    ensure_directory(file.c_str());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(read_file(file), Bytes{1});

    ::testing::internal::CaptureStderr();
    // Only one level is made, so with "a" missing the call fails silently.
    ensure_directory(dir.file("a/b").c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(dir.file("a")));
}

}  // namespace
