// rivtex-import -b: the patch from XELO_ROM to the image the import writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/patch.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/sample_import.h"
#include "tests/support/test_support.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Turns a patch back into an image so that tests can compare results, not patch bytes. bps_apply
// hands over a buffer that is copied into the vector and then freed here. A status other than
// BPS_OK is only recorded, and the test goes on with the result.
Bytes applied(const Bytes &source, const Bytes &patch) {
    uint8_t *out = nullptr;
    size_t size = 0;
    EXPECT_EQ(bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size),
              BPS_OK);
    Bytes target(out, out + size);
    std::free(out);
    return target;
}

// A byte-swapped sample image whose second texture gets the first one's
// picture: both are coloured through the same palette and the first packs
// into the second's room.
class ImportPatch : public ::testing::Test {
  protected:
    // Declared first because the paths below are built from it, and members are initialised in the
    // order they are declared.
    TempDir dir;
    std::string rom_path = dir.file("rom.v64"), out_path = dir.file("out.v64");
    std::string bps_path = dir.file("mod.bps"), karts = dir.file("karts");
    // The bytes of rom_path as written to disk, so already swapped: the source that each patch is
    // applied to.
    Bytes stored;

    void SetUp() override {
        rivtex::sample::rom_image sample;
        std::string error;
        ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
        stored = sample.bytes;
        rivtex::rom::swap_byte_order(stored.data(), stored.size(),
                                     rivtex::rom::byte_order::byte_swapped);
        write_file(rom_path, stored);
        // The dump has to come before the copy below, which overwrites one of the files it makes.
        ASSERT_EQ(run_rivtex({"-d", karts, rom_path}).status, 0);
        write_file(karts + "/" + hex(sample.blocks[1].offset) + ".png",
                   read_file(karts + "/" + hex(sample.blocks[0].offset) + ".png"));
    }

    // Takes the options by value because the arguments that every run shares are appended to them.
    ProcessResult import(std::vector<std::string> extra) {
        extra.insert(extra.end(), {"-d", karts, rom_path});
        return run_import(extra);
    }

    // Lists the top of the temporary directory only, so karts counts as one name. Sorted because
    // directory_iterator gives no fixed order; a temporary file left behind would show up here.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ImportPatch, WritesThePatchBesideOutRomOrAlone) {
    ProcessResult r = import({"-o", out_path, "-b", bps_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Imported 1 texture into \"" + out_path + "\" and \"" + bps_path +
                         "\" (35 unchanged, 0 without a PNG file)\n");
    const Bytes out = read_file(out_path);
    // Without a real change, a patch that does nothing would pass the next check.
    ASSERT_FALSE(out == stored);
    // From the image as stored to the image as written: byte-swapped both.
    EXPECT_TRUE(applied(stored, read_file(bps_path)) == out);
    // Bounds the size, so a patch that carries the whole image would fail.
    EXPECT_LT(read_file(bps_path).size(), 2000u);

    // Both go, so whatever is found after the next run was written by that run.
    fs::remove(out_path);
    fs::remove(bps_path);
    r = import({"-b", bps_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 1 texture into \"" + bps_path +
                         "\" (35 unchanged, 0 without a PNG file)\n");
    // Here out still holds the image of the first run: the patch written alone must lead to the
    // same bytes.
    EXPECT_TRUE(applied(stored, read_file(bps_path)) == out);
    EXPECT_EQ(files(), (std::vector<std::string>{"karts", "mod.bps", "rom.v64"}));

    fs::remove(bps_path);
    // With -n the counts are the same, but the line says "Would import" and mod.bps must not
    // appear.
    r = import({"-n", "-b", bps_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Would import 1 texture into \"" + bps_path +
                         "\" (35 unchanged, 0 without a PNG file)\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"karts", "rom.v64"}));
}

TEST_F(ImportPatch, AFailureWritesNeitherFile) {
    // The directory is never created, so the patch cannot be written. The path for the image is
    // good, and still no out.v64 may remain.
    const std::string missing = dir.file("missing") + "/mod.bps";
    ProcessResult r = import({"-o", out_path, "-b", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing \"" + missing +
                         "\": cannot create a temporary file beside it: No such file or "
                         "directory\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"karts", "rom.v64"}));

    // The other way round: now the image cannot be written, and no patch may be left.
    r = import({"-o", dir.file("missing") + "/out.v64", "-b", bps_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"karts", "rom.v64"}));

    // The patch path equals OUT_ROM in the first round and XELO_ROM in the second. Only the first
    // line of the error is compared.
    for (const std::string &same : {out_path, rom_path}) {
        r = import({"-o", out_path, "-b", same});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "The patch must go to another file than XELO_ROM and OUT_ROM");
        EXPECT_EQ(files(), (std::vector<std::string>{"karts", "rom.v64"}));
    }
}

}  // namespace
