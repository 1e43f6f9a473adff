// Files as image editors save them, and character sheets, as a user meets
// them: dump, list the sheets, edit, import, dump again.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFirstPalette = 0x1E006C;

ProcessResult run_import(std::vector<std::string> args) {
    args.insert(args.begin(), RIVTEX_IMPORT_EXE);
    return run_process(args);
}

void write_png(const std::string &path, uint32_t width, uint32_t height, int color_type,
               const Bytes &samples, int bit_depth = 8) {
    png_image_data image;
    image.width = width;
    image.height = height;
    image.color_type = color_type;
    image.bit_depth = bit_depth;
    image.samples = samples;
    ASSERT_TRUE(write_png_file(path, image)) << path;
}

Bytes pixels_of(const std::string &path) {
    const decoded_png png = decode_png_rgba(path);
    EXPECT_TRUE(png.ok) << path;
    return png.rgba;
}

unsigned expand5(unsigned c) {
    return c * 255 / 31;
}

// The 5-bit code of a 16-bit sample, stated apart from the program: the code
// whose expansion times 257 is nearest, the lower on a tie.
unsigned code_of_16(unsigned v) {
    unsigned best = 0;
    for (unsigned c = 1; c < 32; ++c) {
        if (std::abs(static_cast<int>(expand5(c) * 257) - static_cast<int>(v)) <
            std::abs(static_cast<int>(expand5(best) * 257) - static_cast<int>(v)))
            best = c;
    }
    return best;
}

unsigned code_of_8(unsigned v) {
    unsigned best = 0;
    for (unsigned c = 1; c < 32; ++c) {
        if (std::abs(static_cast<int>(expand5(c)) - static_cast<int>(v)) <
            std::abs(static_cast<int>(expand5(best)) - static_cast<int>(v)))
            best = c;
    }
    return best;
}

class EditorFiles : public ::testing::Test {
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
        Bytes image = sample.bytes;
        blocks = rivtex::rom::read_catalogue(image.data(), static_cast<uint32_t>(image.size()),
                                             rivtex::sample::kWheelPalette);
    }

    void dump(const std::string &rom, const std::string &to) {
        const ProcessResult r = run_rivtex({"-d", to, rom});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string png(uint32_t offset) const { return karts + "/" + hex(offset) + ".png"; }

    std::vector<uint32_t> group(uint32_t palette) const {
        std::vector<uint32_t> offsets;
        for (const auto &b : blocks.blocks) {
            if (b.palette_offset == palette)
                offsets.push_back(b.offset);
        }
        return offsets;
    }

    ProcessResult import(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"-d", karts, rom_path});
        return run_import(extra);
    }
};

// Saved without alpha, the background comes back opaque: imported as it is,
// with one warning for the file.
TEST_F(EditorFiles, AnEditSavedWithoutAlphaIsImportedWithAWarning) {
    const uint32_t offset = group(kFirstPalette)[1];
    const Bytes rgba = pixels_of(png(offset));
    Bytes rgb;
    size_t transparent = 0;
    for (size_t k = 0; k < rgba.size(); k += 4) {
        rgb.insert(rgb.end(), {rgba[k], rgba[k + 1], rgba[k + 2]});
        transparent += rgba[k + 3] < 128;
    }
    ASSERT_GT(transparent, 1u);
    write_png(png(offset), 64, 64, PNG_COLOR_TYPE_RGB, rgb);
    const ProcessResult r = import({"-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The background's colour, opaque, is no entry of the palette: matched
    // to the nearest, as any colour.
    const std::string warning = "Warning: " + hex(offset) + ".png: no pixel is transparent, and " +
                                std::to_string(transparent) +
                                " pixels transparent in the texture become opaque (saved "
                                "without alpha?)\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning);
    EXPECT_EQ(r.err.find("Warning", warning.size()), warning.size()) << r.err;

    // One transparent pixel left: meant, and said nothing about.
    Bytes one = rgba;
    for (size_t k = 0; k < one.size(); k += 4)
        one[k + 3] = 255;
    one[3] = 0;
    write_png(png(offset), 64, 64, PNG_COLOR_TYPE_RGBA, one);
    const ProcessResult kept = import({"-n"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err.find("no pixel is transparent"), std::string::npos) << kept.err;
}

// Every channel of a 16-bit edit takes the code nearest its 16-bit value,
// alpha opaque from 32768; the values chosen are those where cutting to 8
// bits first gives another code.
TEST_F(EditorFiles, A16BitEditTakesTheCodesOfItsSixteenBits) {
    std::vector<unsigned> tricky;
    for (unsigned v = 0; v < 65536; ++v) {
        if (code_of_16(v) != code_of_8(v >> 8) || code_of_16(v) != code_of_8((v + 128) / 257))
            tricky.push_back(v);
    }
    ASSERT_GE(tricky.size(), 96u);
    const uint32_t offset = group(kFirstPalette)[0];
    Bytes samples;
    Bytes expected;
    for (uint32_t k = 0; k < 4096; ++k) {
        const uint32_t colour = k / 64 % 48;  // 48 colours, one a row
        const unsigned alpha = k / 64 < 2 ? 32767 : k / 64 == 2 ? 32768 : 65535;
        for (uint32_t c = 0; c < 3; ++c) {
            const unsigned v = tricky[(colour * 3 + c) * tricky.size() / 144];
            samples.insert(samples.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            expected.push_back(static_cast<uint8_t>(expand5(code_of_16(v))));
        }
        samples.insert(samples.end(),
                       {static_cast<uint8_t>(alpha >> 8), static_cast<uint8_t>(alpha)});
        expected.push_back(alpha >= 32768 ? 255 : 0);
    }
    write_png(png(offset), 64, 64, PNG_COLOR_TYPE_RGBA, samples, 16);
    const ProcessResult r = import({"-p", "-x", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string again = dir.file("again");
    dump(out_path, again);
    const Bytes now = pixels_of(again + "/" + hex(offset) + ".png");
    ASSERT_EQ(now.size(), expected.size());
    size_t wrong = 0;
    for (size_t k = 0; k < now.size(); k += 4) {
        const bool opaque = expected[k + 3] == 255;
        wrong +=
            now[k + 3] != expected[k + 3] ||
            (opaque && !std::equal(now.begin() + k, now.begin() + k + 3, expected.begin() + k));
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
