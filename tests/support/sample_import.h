// What the import's tests share: rivtex-import as a process, a PNG file's
// pixels, and the sample image in a scratch folder, dumped beside it, as a
// user starts an import. The including test defines RIVTEX_IMPORT_EXE.
#ifndef RIVTEX_TESTS_SAMPLE_IMPORT_H
#define RIVTEX_TESTS_SAMPLE_IMPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/test_support.h"

namespace rivtex::testing {

inline ProcessResult run_import(std::vector<std::string> args) {
    args.insert(args.begin(), RIVTEX_IMPORT_EXE);
    return run_process(args);
}

// The file's pixels as 8-bit RGBA, by libpng.
inline std::vector<uint8_t> pixels_of(const std::string &path) {
    const decoded_png png = decode_png_rgba(path);
    EXPECT_TRUE(png.ok) << path;
    return png.rgba;
}

class SampleImportTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string rom_path = dir.file("rom.z64");
    std::string out_path = dir.file("out.z64");
    std::string karts = dir.file("karts");
    rivtex::sample::rom_image sample;
    rivtex::rom::catalogue blocks;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
        write_file(rom_path, sample.bytes);
        dump(rom_path, karts);
        blocks = rivtex::rom::read_catalogue(sample.bytes.data(),
                                             static_cast<uint32_t>(sample.bytes.size()),
                                             rivtex::sample::kWheelPalette);
    }

    void dump(const std::string &rom, const std::string &to) {
        const ProcessResult r = run_rivtex({"-d", to, rom});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string png(uint32_t offset) const { return karts + "/" + hex(offset) + ".png"; }

    // The textures coloured through a palette, in scan order.
    std::vector<uint32_t> group(uint32_t palette) const {
        std::vector<uint32_t> offsets;
        for (const auto &b : blocks.blocks) {
            if (b.palette_offset == palette)
                offsets.push_back(b.offset);
        }
        return offsets;
    }

    const rivtex::rom::texture_block &block_at(uint32_t offset) const {
        for (const auto &b : blocks.blocks) {
            if (b.offset == offset)
                return b;
        }
        throw std::out_of_range("no block");
    }

    // rivtex-import with extra, then the sample's PNG folder and image.
    ProcessResult import(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"-d", karts, rom_path});
        return run_import(extra);
    }
};

}  // namespace rivtex::testing

#endif
