/*
 * Tests save_ci_png and load_ci_png against real files in a temporary directory. The writer is
 * checked through a separate PNG reader and chunk parser, the loader on files from a separate PNG
 * writer, and then the two against each other. Expected colours come from ci8_to_rgba, so the PNG
 * code and the texel decoder have to agree. Failures are judged by the return value, the outputs
 * and the captured stderr, which must be one line. Random data comes from fixed seeds, so a
 * failing case repeats.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::parse_png_chunks;
using rivtex::testing::png_chunk;
using rivtex::testing::png_image_data;
using rivtex::testing::read_file;
using rivtex::testing::read_png_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using rivtex::testing::write_png_file;
using rivtex::testing::write_text;
using Bytes = std::vector<uint8_t>;

// The library's buffers are released with free, so the default delete would be wrong for them.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using index_ptr = std::unique_ptr<uint8_t, free_deleter>;
using rgba_ptr = std::unique_ptr<rgba_pixel, free_deleter>;

// std::mt19937 gives the same sequence for a seed on every platform, so the palette is the same on
// each run.
ci_palette random_palette(uint32_t seed) {
    std::mt19937 random(seed);
    ci_palette palette;
    for (uint8_t &b : palette.texels)
        b = static_cast<uint8_t>(random());
    return palette;
}

Bytes random_indices(size_t count, int bits, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes indices(count);
    // The remainder keeps values in range for the depth: 0 to 15 at 4 bits, 0 to 255 at 8.
    for (uint8_t &i : indices)
        i = static_cast<uint8_t>(random() % (1u << bits));
    return indices;
}

// The colours of the first entries of the palette, as ci8_to_rgba gives them.
std::vector<rgba_pixel> entry_colours(const ci_palette &palette, int entries) {
    Bytes all(static_cast<size_t>(entries));
    // Builds an image one row high whose pixel n has index n, so the decoded pixel n is the colour
    // of entry n.
    for (int n = 0; n < entries; ++n)
        all[n] = static_cast<uint8_t>(n);
    rgba_ptr colours(ci8_to_rgba(all.data(), &palette, entries, 1, 16));
    return std::vector<rgba_pixel>(colours.get(), colours.get() + entries);
}

// Gives the pixels as plain bytes, four each, which gtest can compare and print without operators
// on rgba_pixel.
Bytes rgba_bytes(const rgba_pixel *pixels, size_t count) {
    const auto *p = reinterpret_cast<const uint8_t *>(pixels);
    return Bytes(p, p + count * 4);
}

// The indices of a file's rows of samples, 4 or 8 bits each, rows starting
// on whole bytes.
Bytes unpack_rows(const png_image_data &image) {
    // Rounds up to whole bytes: 5 samples of 4 bits are 20 bits, so (20 + 7) / 8 gives 3 bytes.
    const size_t row_bytes = (static_cast<size_t>(image.width) * image.bit_depth + 7) / 8;
    Bytes indices;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t byte = image.samples[y * row_bytes + x * image.bit_depth / 8];
            // At 4 bits the left pixel of a pair is the high half of the byte: x = 2 and x = 3
            // both read byte 1, high half first.
            indices.push_back(image.bit_depth == 8 ? byte : x % 2 == 0 ? byte >> 4 : byte & 0xF);
        }
    }
    return indices;
}

// Counting the newlines as well as checking the last character catches a failure reported twice.
bool is_one_line(const std::string &text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

class IndexedPng : public ::testing::Test {
  protected:
    // Must stay ahead of path, whose initializer calls dir.file; members are initialized in order
    // of declaration.
    TempDir dir;
    std::string path = dir.file("indexed.png");

    // What load_ci_png gave, with its outputs preset to values a failure
    // must overwrite (the counts) or leave alone (the palette).
    struct loaded {
        index_ptr indices;
        int32_t width = -1, height = -1, bits = -1, entries = -1;
        rgba_pixel palette[256];
        std::string err;
    };
    loaded load(const std::string &file) {
        loaded l;
        // A known byte in every entry lets expect_failure see whether a failed load wrote to the
        // palette.
        std::memset(l.palette, 0x5C, sizeof l.palette);
        ::testing::internal::CaptureStderr();
        l.indices.reset(
            load_ci_png(file.c_str(), &l.width, &l.height, &l.bits, l.palette, &l.entries));
        l.err = ::testing::internal::GetCapturedStderr();
        return l;
    }

    // The contract of every failed load: null, one line on stderr, all four counts zeroed over
    // their preset -1, and the palette still 0x5C at its first and last entries.
    void expect_failure(const loaded &l, const std::string &what) {
        EXPECT_FALSE(l.indices) << what;
        EXPECT_TRUE(is_one_line(l.err)) << what << ": " << l.err;
        EXPECT_EQ(l.width, 0) << what;
        EXPECT_EQ(l.height, 0) << what;
        EXPECT_EQ(l.bits, 0) << what;
        EXPECT_EQ(l.entries, 0) << what;
        EXPECT_EQ(l.palette[0].red, 0x5C) << what << ": palette written on failure";
        EXPECT_EQ(l.palette[255].alpha, 0x5C) << what << ": palette written on failure";
    }
};

// Reads the file back with read_png_file and not load_ci_png, so a mistake shared by writer and
// loader cannot cancel out.
TEST_F(IndexedPng, WritesThePaletteAsPlteAndTrnsThroughLibpng) {
    // The odd widths at 4 bits leave the last byte of a row half used: 5 pixels take 3 bytes and 1
    // pixel takes 1.
    for (const auto &[bits, width, height] :
         {std::tuple{8, 7, 5}, std::tuple{4, 5, 3}, std::tuple{4, 1, 1}, std::tuple{4, 64, 64}}) {
        const int entries = 1 << bits;
        const ci_palette palette = random_palette(static_cast<uint32_t>(width));
        const Bytes indices = random_indices(static_cast<size_t>(width) * height, bits, 5);
        ASSERT_EQ(save_ci_png(indices.data(), &palette, width, height, bits, path.c_str()), 0);

        png_image_data image;
        ASSERT_TRUE(read_png_file(path, &image));
        EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(image.bit_depth, bits);
        EXPECT_EQ(image.interlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(image.width, static_cast<uint32_t>(width));
        EXPECT_EQ(image.height, static_cast<uint32_t>(height));
        EXPECT_EQ(unpack_rows(image), indices) << bits << " bits, " << width << " x " << height;

        Bytes plte, trns;
        // PLTE is three bytes an entry and tRNS one, so 4 bits should give 48 and 16 bytes. The
        // full length is expected even where the last alphas are opaque.
        for (const rgba_pixel &c : entry_colours(palette, entries)) {
            plte.insert(plte.end(), {c.red, c.green, c.blue});
            trns.push_back(c.alpha);
        }
        EXPECT_EQ(image.palette, plte) << bits << " bits";
        EXPECT_EQ(image.palette_alpha, trns) << bits << " bits";

        std::vector<std::string> types;
        for (const png_chunk &chunk : parse_png_chunks(read_file(path))) {
            // libpng may split the image data, so a run of IDAT chunks counts once. A repeat of
            // another type is kept and would fail the comparison.
            if (types.empty() || types.back() != chunk.type || chunk.type != "IDAT")
                types.push_back(chunk.type);
        }
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    }
}

// Goes round through both functions, then encodes the loaded colours again to show that no palette
// bits were lost.
TEST_F(IndexedPng, WrittenThenReadGivesTheIndicesAndPaletteBack) {
    for (const auto &[bits, width, height] :
         {std::tuple{8, 33, 17}, std::tuple{4, 33, 17}, std::tuple{4, 2, 2}}) {
        const int entries = 1 << bits;
        const ci_palette palette = random_palette(static_cast<uint32_t>(bits * width));
        const Bytes indices = random_indices(static_cast<size_t>(width) * height, bits, 9);
        ASSERT_EQ(save_ci_png(indices.data(), &palette, width, height, bits, path.c_str()), 0);

        const loaded l = load(path);
        ASSERT_TRUE(l.indices) << l.err;
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.width, width);
        EXPECT_EQ(l.height, height);
        EXPECT_EQ(l.bits, bits);
        EXPECT_EQ(l.entries, entries);
        EXPECT_EQ(Bytes(l.indices.get(), l.indices.get() + indices.size()), indices);
        EXPECT_EQ(rgba_bytes(l.palette, entries),
                  rgba_bytes(entry_colours(palette, entries).data(), entries));
        // The loader fills all 256 entries. At 4 bits the last 240, or 960 bytes, must be zero.
        EXPECT_EQ(rgba_bytes(l.palette + entries, 256 - entries), Bytes((256 - entries) * 4, 0));

        // Encoded as RGBA16, the colours are the palette's entries again.
        ci_palette again;
        // Encodes the whole palette as an image of 256 x 1. At 4 bits the first 32 bytes must
        // match the source and the other 480 be zero, as a zero colour encodes to zero bytes.
        ASSERT_EQ(rgba_to_texels(l.palette, 256, 1, 16, again.texels, sizeof again.texels), 0);
        EXPECT_EQ(Bytes(again.texels, again.texels + 2 * entries),
                  Bytes(palette.texels, palette.texels + 2 * entries));
        EXPECT_EQ(Bytes(again.texels + 2 * entries, again.texels + 512),
                  Bytes(512 - 2 * entries, 0));
    }
}

TEST_F(IndexedPng, ReadsEveryBitDepthInterlacedAndShortPalettes) {
    for (const int bits : {1, 2, 4, 8}) {
        for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
            // 11 x 9: odd, and spread over all seven interlace passes.
            png_image_data image;
            image.width = 11;
            image.height = 9;
            image.color_type = PNG_COLOR_TYPE_PALETTE;
            image.bit_depth = bits;
            image.interlace = interlace;
            // 1 bit can name only two entries. The deeper files get three, fewer than their depth
            // allows, so that the palette is short.
            const int entries = bits == 1 ? 2 : 3;
            image.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
            // Drops the third colour at 1 bit, leaving 6 bytes; otherwise the 9 bytes stay.
            image.palette.resize(3 * entries);
            image.palette_alpha = {0};  // shorter than the palette
            // Drawn from the whole byte range and brought below the palette's count in the loop,
            // so no index is refused.
            const Bytes indices = random_indices(99, 8, 4);
            Bytes expected;
            // Row sizes for 11 pixels are 2, 3, 6 and 11 bytes at 1, 2, 4 and 8 bits.
            const size_t row_bytes = (11 * bits + 7) / 8;
            image.samples.assign(row_bytes * 9, 0);
            for (int k = 0; k < 99; ++k) {
                const int index = indices[k] % entries;
                expected.push_back(static_cast<uint8_t>(index));
                const int x = k % 11, y = k / 11;
                // Samples fill a byte from its high end. At 2 bits, x = 5 starts at bit 10, which
                // is byte 1 with a shift of 8 - 2 - 2 = 4; at 8 bits the shift is always 0.
                const int shift = 8 - bits - (x * bits) % 8;
                // Several samples share a byte and are merged with OR, which relies on the zero
                // fill above.
                image.samples[y * row_bytes + x * bits / 8] |= static_cast<uint8_t>(index << shift);
            }
            ASSERT_TRUE(write_png_file(path, image));

            const loaded l = load(path);
            ASSERT_TRUE(l.indices) << bits << " bits, " << l.err;
            EXPECT_EQ(l.err, "");
            EXPECT_EQ(l.bits, bits);
            EXPECT_EQ(l.entries, entries);
            // The samples are laid out the same for both interlace settings, so one expected array
            // serves both.
            EXPECT_EQ(Bytes(l.indices.get(), l.indices.get() + 99), expected)
                << bits << " bits, interlace " << interlace;
            // Only the first alpha is in the file, so the other entries must come back opaque. At
            // 1 bit just the first two are compared.
            const rgba_pixel colours[4] = {{10, 20, 30, 0}, {40, 50, 60, 255}, {70, 80, 90, 255}};
            EXPECT_EQ(rgba_bytes(l.palette, entries), rgba_bytes(colours, entries));
            EXPECT_EQ(rgba_bytes(l.palette + entries, 256 - entries),
                      Bytes((256 - entries) * 4, 0));
        }
    }
}

// Covers the four PNG colour types other than palette: 0 gray, 2 RGB, 4 gray with alpha and 6
// RGBA.
TEST_F(IndexedPng, OtherColourTypesGiveNullWithOneLine) {
    const std::vector<rgba_pixel> rgba(6, rgba_pixel{1, 2, 3, 4});
    const std::vector<ia_pixel> ia(6, ia_pixel{1, 2});
    struct other {
        std::string name;
        int colour_type;
    };
    for (const other &o :
         {other{"rgba.png", 6}, other{"ia.png", 4}, other{"gray.png", 0}, other{"rgb.png", 2}}) {
        const std::string file = dir.file(o.name);
        if (o.colour_type == 6) {
            ASSERT_EQ(save_rgba_png(rgba.data(), 3, 2, file.c_str()), 0);
        } else if (o.colour_type == 4) {
            ASSERT_EQ(save_ia_png(ia.data(), 3, 2, file.c_str()), 0);
        } else {
            // No samples are set, as the loader turns the file down on its header, before it reads
            // any pixels.
            png_image_data image;
            image.width = 3;
            image.height = 2;
            image.color_type = o.colour_type;
            ASSERT_TRUE(write_png_file(file, image));
        }
        const loaded l = load(file);
        expect_failure(l, o.name);
        EXPECT_EQ(l.err, "Error reading PNG file '" + file + "': colour type " +
                             std::to_string(o.colour_type) + ", not indexed\n");
    }
}

TEST_F(IndexedPng, BadFilesGiveNullWithOneLineAndTheProgramGoesOn) {
    // Random indices hardly compress, so the image data is about 4 KB against some 1 KB of chunks
    // before it. That puts the middle of the file inside IDAT, where the cut below has to fall.
    const Bytes indices = random_indices(64 * 64, 8, 1);
    const ci_palette palette = random_palette(2);
    ASSERT_EQ(save_ci_png(indices.data(), &palette, 64, 64, 8, path.c_str()), 0);
    const Bytes good = read_file(path);

    const std::string missing = dir.file("missing.png");
    // Each of these files is loaded twice, once for the general contract and once for the exact
    // text.
    expect_failure(load(missing), "missing");
    EXPECT_EQ(load(missing).err, "Error opening PNG file '" + missing + "'\n");

    const std::string text = dir.file("text.png");
    write_text(text, "not a PNG file at all\n");
    expect_failure(load(text), "text");
    EXPECT_EQ(load(text).err, "File '" + text + "' is not recognized as a PNG file\n");

    // Cut inside the image data, and a flipped byte in the palette (its CRC
    // no longer matches: a critical chunk).
    const std::string cut = dir.file("cut.png");
    write_file(cut, Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
    const std::string flipped = dir.file("flipped.png");
    Bytes damaged = good;
    for (const png_chunk &chunk : parse_png_chunks(good)) {
        // A PNG chunk opens with 4 bytes of length and 4 of type, so offset + 8 is its first data
        // byte. The stored CRC is left as it was.
        if (chunk.type == "PLTE")
            damaged[chunk.offset + 8] ^= 0xFF;
    }
    write_file(flipped, damaged);
    for (const std::string &file : {cut, flipped}) {
        const loaded l = load(file);
        expect_failure(l, file);
        // rfind with position 0 tests for a prefix. The rest of the line is libpng's own wording,
        // which may differ between its versions.
        EXPECT_EQ(l.err.rfind("Error reading PNG file '" + file + "': ", 0), 0u) << l.err;
    }
}

TEST_F(IndexedPng, IndicesPastThePaletteAreRefused) {
    png_image_data image;
    image.width = 4;
    image.height = 2;
    image.color_type = PNG_COLOR_TYPE_PALETTE;
    image.bit_depth = 4;
    image.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 entries
    // Two rows of two bytes: 0x12 holds indices 1 and 2, which are valid, and the low half of the
    // last byte holds the 3. With 3 entries the highest valid index is 2, so this tests the exact
    // limit.
    image.samples = {0x12, 0x00, 0x00, 0x03};  // index 3 at pixel (3, 1)
    ASSERT_TRUE(write_png_file(path, image));
    const loaded l = load(path);
    expect_failure(l, "index 3");
    EXPECT_EQ(l.err, "Error reading PNG file '" + path +
                         "': index 3 at pixel (3, 1) past the 3 palette entries\n");
}

TEST_F(IndexedPng, WriterRefusesBadArgumentsCreatingNothing) {
    const Bytes indices(16, 3);
    const ci_palette palette = {};
    Bytes wide = indices;
    // 1 * 4 + 2 = 6, and 16 is the smallest value that does not fit 4 bits.
    wide[6] = 16;  // pixel (2, 1) of a 4-pixel row
    struct refusal {
        const uint8_t *indices;
        int32_t width, height, bits;
        std::string message;
    };
    // Each row has a single bad argument, so its message shows which check refused it. The 65536 x
    // 65536 case passes only 16 indices, which is enough because the size is refused before any
    // index is read.
    for (const refusal &r : {
             refusal{indices.data(), 4, 4, 2, "Error invalid depth 2\n"},
             refusal{indices.data(), 4, 4, 1, "Error invalid depth 1\n"},
             refusal{indices.data(), 4, 4, 16, "Error invalid depth 16\n"},
             refusal{indices.data(), 0, 4, 8, "Error invalid image size 0 x 4\n"},
             refusal{indices.data(), 4, 0, 4, "Error invalid image size 4 x 0\n"},
             refusal{indices.data(), -4, 4, 8, "Error invalid image size -4 x 4\n"},
             refusal{indices.data(), 65536, 65536, 8, "Error invalid image size 65536 x 65536\n"},
             refusal{wide.data(), 4, 4, 4, "Error index 16 at pixel (2, 1) does not fit 4 bits\n"},
         }) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(save_ci_png(r.indices, &palette, r.width, r.height, r.bits, path.c_str()), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.message);
        // All the cases share one path, so the save that succeeds has to come after the loop.
        EXPECT_FALSE(std::filesystem::exists(path)) << r.message;
    }
    // Index 16 and above are fine at 8 bits.
    EXPECT_EQ(save_ci_png(wide.data(), &palette, 4, 4, 8, path.c_str()), 0);
}

TEST_F(IndexedPng, WriterFailuresAreOneLineNamingTheFile) {
    const Bytes indices(4, 1);
    const ci_palette palette = {};
    // fopen does not create directories, so opening the file fails before libpng is involved.
    const std::string nowhere = dir.file("no/such/dir/x.png");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save_ci_png(indices.data(), &palette, 2, 2, 8, nowhere.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error creating PNG file '" + nowhere + "'\n");

    // Past libpng's limit on columns: its error comes back as our line.
    const Bytes row(1000001, 0);
    ::testing::internal::CaptureStderr();
    // The error is raised inside write_indexed, after the file was opened, so this covers the jump
    // back and the release that follows. A libpng warning on the way must end up inside the same
    // line.
    EXPECT_EQ(save_ci_png(row.data(), &palette, 1000001, 1, 8, path.c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_one_line(err)) << err;
    EXPECT_EQ(err.rfind("Error writing PNG file '" + path + "': ", 0), 0u) << err;

    // GTEST_SKIP leaves the test here, so checks that do not need the device belong above it.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail for lack of space. The failure may reach save_ci_png through libpng
    // or at fclose, and both ways must give one line with the same start.
    const Bytes many = random_indices(256 * 256, 8, 3);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save_ci_png(many.data(), &palette, 256, 256, 8, "/dev/full"), -1);
    const std::string full = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_one_line(full)) << full;
    EXPECT_EQ(full.rfind("Error writing PNG file '/dev/full': ", 0), 0u) << full;
}

}  // namespace
