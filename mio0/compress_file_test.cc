/*
 * These tests run mio0_compress_file on real files and check its return code, what it prints and
 * what it leaves at the output path. Good output is compared with a reference compressor and
 * inflated again. The failure cases cover paths that cannot be opened, a full device, a file too
 * long for the format and a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/testing/mio0_samples.h"
#include "tests/support/test_support.h"

namespace {

using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;

// Each test gets a new temporary directory in which neither file exists yet. The member dir must
// stay declared first, since in and out are initialised from it.
class Mio0CompressFile : public ::testing::Test {
  protected:
    TempDir dir;
    std::string in = dir.file("in.bin");
    std::string out = dir.file("out.bin");
    bool out_exists() const { return std::filesystem::exists(out); }
};

TEST_F(Mio0CompressFile, PacksTheWholeFileAsTheInflaterRestoresIt) {
    const Bytes data = rivtex::mio0_samples::sprites(2, 11);
    write_file(in, data);
    write_file(out, Bytes(100000, 'x'));  // replaced, not overwritten in place
    ASSERT_EQ(mio0_compress_file(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_file(out), rivtex::mio0_reference::compress(data.data(), data.size()));

    const std::string copy = dir.file("copy.bin");
    ASSERT_EQ(mio0_inflate_file(out.c_str(), 0, copy.c_str()), 0);
    EXPECT_EQ(read_file(copy), data);
}

TEST_F(Mio0CompressFile, EmptyFileGivesTheEmptyBlock) {
    write_file(in, {});
    ASSERT_EQ(mio0_compress_file(in.c_str(), out.c_str()), 0);
    // A header whose two offsets are both 0x14, then four zero bytes: 20 bytes in all, so both
    // offsets point at the block's end.
    EXPECT_EQ(read_file(out),
              (Bytes{'M', 'I', 'O', '0', 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0}));
}

TEST_F(Mio0CompressFile, FailuresLeaveNoOutput) {
    write_file(in, Bytes(10, 1));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mio0_compress_file(dir.file("missing").c_str(), out.c_str()), 1);
    // The missing parent folder must not be created either, which the last check of this test
    // confirms.
    EXPECT_EQ(mio0_compress_file(in.c_str(), dir.file("no/such/dir").c_str()), 4);
    // A directory: opened and not read on POSIX, not opened on Windows.
    EXPECT_EQ(mio0_compress_file(dir.path().string().c_str(), out.c_str()),
              rivtex::testing::kOnWindows ? 1 : 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(out_exists());
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(Mio0CompressFile, FullDeviceIsAShortWrite) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    write_file(in, rivtex::mio0_samples::random_bytes(5000, 3));
    // The device opens but refuses the data, hence 5 and not the 4 of an output that cannot be
    // opened.
    EXPECT_EQ(mio0_compress_file(in.c_str(), "/dev/full"), 5);
}

TEST_F(Mio0CompressFile, RefusesFilesOf2GiBOrMore) {
    // A sparse file: its length is refused before any byte is read.
    write_file(in, {});
    // 2147483648 bytes, one more than INT32_MAX and so the smallest length refused.
    std::filesystem::resize_file(in, uint64_t{1} << 31);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mio0_compress_file(in.c_str(), out.c_str()), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              in + ": files of 2 GiB or more cannot be packed\n");
    EXPECT_FALSE(out_exists());
}

TEST_F(Mio0CompressFile, FailedAllocationIsReportedAsCode2) {
#ifdef RIVTEX_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    if (rivtex::testing::kOnWindows)
        GTEST_SKIP() << rivtex::testing::kNoMemoryLimit;
    // 1.5 GiB of a sparse file cannot be read into 1 GiB of address space.
    write_file(in, {});
    // 1610612736 bytes is below the 2 GiB limit, so the length check lets it through and the
    // buffer for the input is what fails.
    std::filesystem::resize_file(in, uint64_t{3} << 29);
    // The limit is set in the child process of the death test, so the test program itself keeps
    // its address space. The child's exit status carries the return code.
    EXPECT_EXIT(
        {
            rivtex::testing::limit_address_space_to_1gib();
            std::_Exit(mio0_compress_file(in.c_str(), out.c_str()));
        },
        ::testing::ExitedWithCode(2), "Error allocating 1610612736 bytes");
    EXPECT_FALSE(out_exists());
#endif
}

}  // namespace
