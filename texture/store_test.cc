/*
 * Checks the texture stores against a real file on disk: the tests fill a file with a known byte,
 * store pixels into it, then compare the bytes, the return value and the messages on stderr. The
 * Stores fixture writes the fill before a test runs, and stored() both returns the range at
 * kOffset and reports a changed byte around it. Tiles builds on that fixture: coded_image makes
 * images whose pixels carry their own coordinates, store_tiles writes them out, and tiles_of turns
 * the output back into source coordinates. Tests that store more than once put the fill back
 * wherever leftovers would upset stored().
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;

// The pixel arrays the library hands back are released with std::free, so the default delete of
// unique_ptr would not match.
struct pixel_free {
    void operator()(void *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, pixel_free>;
using ia_ptr = std::unique_ptr<ia_pixel, pixel_free>;

// Neither 0x00 nor 0xFF, so fill can't be mistaken for zero padding or for a texel with all bits
// set.
constexpr uint8_t kFill = 0xEE;
constexpr int32_t kOffset = 16;

// A file of fill bytes standing in for a ROM image; every store goes to
// kOffset, so the bytes before it and after the stored range must survive.
class Stores : public ::testing::Test {
  protected:
    // Must stay declared before path, whose initializer calls dir.file(): members are initialized
    // in declaration order.
    TempDir dir;
    std::string path = dir.file("rom.bin");

    // Some tests also call this by hand to put the fill back between two stores.
    void SetUp() override { write_file(path, Bytes(64, kFill)); }

    // The stored bytes, after checking that nothing else changed.
    Bytes stored(size_t count) {
        const Bytes file = read_file(path);
        EXPECT_GE(file.size(), kOffset + count);
        // EXPECT_GE records a failure but carries on, and ASSERT can't be used in a function that
        // returns a value. This check keeps the iterators below within the file.
        if (file.size() < kOffset + count)
            return {};
        for (size_t i = 0; i < file.size(); ++i) {
            // With the 64-byte file and a count of 2, bytes 0 to 15 and 18 to 63 must still be
            // fill.
            if (i < kOffset || i >= kOffset + count) {
                EXPECT_EQ(file[i], kFill) << "byte " << i << " outside the stored range";
            }
        }
        return Bytes(file.begin() + kOffset, file.begin() + kOffset + count);
    }

    // Fits only the 64 bytes that SetUp writes, so a test that gave the file another size can't
    // use it.
    void expect_file_untouched() { EXPECT_EQ(read_file(path), Bytes(64, kFill)); }
};

// One pixel and the two bytes it must become, high byte first: five bits each of red, green and
// blue, then the alpha bit.
struct rgba16_case {
    rgba_pixel pixel;
    Bytes texel;
};

// The pixel 200, 100, 50, 7 shows the rounding: 200 * 31 / 255 is 24.3, so red becomes 24, where a
// plain shift by 3 would give 25. With green 12, blue 6 and the alpha bit set, the texel is
// 0xC30D. Alphas 1, 7 and 128 expect a set bit just as 255 does; only 0 leaves it clear.
TEST_F(Stores, EncodeRgba16ToTheNearestFiveBitValue) {
    const std::vector<rgba16_case> cases = {
        {{255, 0, 0, 255}, {0xF8, 0x01}},     {{0, 255, 0, 1}, {0x07, 0xC1}},
        {{0, 0, 255, 0}, {0x00, 0x3E}},       {{128, 128, 128, 255}, {0x84, 0x21}},
        {{8, 9, 16, 128}, {0x08, 0x45}},      {{200, 100, 50, 7}, {0xC3, 0x0D}},
        {{254, 254, 254, 0}, {0xFF, 0xFE}},   {{255, 255, 255, 255}, {0xFF, 0xFF}},
        {{131, 131, 131, 255}, {0x84, 0x21}}, {{0, 0, 0, 0}, {0x00, 0x00}},
    };
    // No reset is needed between cases, since each overwrites the same two bytes.
    for (const rgba16_case &c : cases) {
        ASSERT_EQ(store_rgba_texture(&c.pixel, kOffset, 1, 1, 16, path.c_str()), 0);
        EXPECT_EQ(stored(2), c.texel) << int{c.pixel.red} << "," << int{c.pixel.green} << ","
                                      << int{c.pixel.blue} << "," << int{c.pixel.alpha};
    }
}

// Only red varies. The 512 stored bytes run past the end of the 64-byte file and extend it, so
// stored() has just the 16 bytes in front left to check.
TEST_F(Stores, EveryEightBitValueGoesToTheNearestCode) {
    std::vector<rgba_pixel> pixels;
    for (int v = 0; v < 256; ++v) {
        pixels.push_back({static_cast<uint8_t>(v), 0, 0, 0});
    }
    ASSERT_EQ(store_rgba_texture(pixels.data(), kOffset, 16, 16, 16, path.c_str()), 0);
    const Bytes texels = stored(512);
    ASSERT_EQ(texels.size(), 512u);
    for (int v = 0; v < 256; ++v) {
        // Red fills the top five bits of the high byte.
        const int code = texels[2 * v] >> 3;
        // code * 255 / 31 is the value the code stands for; none is nearer.
        EXPECT_LE(std::abs(v * 31 - code * 255), 127) << "v=" << v << " code=" << code;
        // The other three bits here and the whole second byte belong to green, blue and alpha,
        // which were 0 in the source.
        EXPECT_EQ(texels[2 * v] & 7, 0);
        EXPECT_EQ(texels[2 * v + 1], 0);
    }
}

// Runs through all 65536 texel values, so decoding followed by encoding has to be lossless for
// each colour code with either alpha bit. The Tiles tests rest on this when they read coordinates
// out of stored texels.
TEST_F(Stores, EveryRgba16TexelSurvivesDecodingAndEncoding) {
    Bytes texels(65536 * 2);
    for (uint32_t t = 0; t < 65536; ++t) {
        texels[2 * t] = static_cast<uint8_t>(t >> 8);
        texels[2 * t + 1] = static_cast<uint8_t>(t);
    }
    rgba_ptr pixels(texels_to_rgba(texels.data(), 256, 256, 16));
    ASSERT_TRUE(pixels);
    // The file ends exactly where the stored range should, so comparing up to file.end() also
    // catches a store that writes too much.
    write_file(path, Bytes(kOffset + texels.size(), kFill));
    ASSERT_EQ(store_rgba_texture(pixels.get(), kOffset, 256, 256, 16, path.c_str()), 0);
    const Bytes file = read_file(path);
    EXPECT_EQ(Bytes(file.begin() + kOffset, file.end()), texels);
}

TEST_F(Stores, CopyRgba32AndIa16Unchanged) {
    const rgba_pixel rgba[2] = {{1, 2, 3, 4}, {0xFF, 0, 0x80, 0}};
    ASSERT_EQ(store_rgba_texture(rgba, kOffset, 2, 1, 32, path.c_str()), 0);
    EXPECT_EQ(stored(8), (Bytes{1, 2, 3, 4, 0xFF, 0, 0x80, 0}));
    // The RGBA32 store wrote bytes 16 to 23 and the IA16 store covers only 16 to 19; without a
    // reset stored(4) would report the four left over.
    SetUp();
    const ia_pixel ia[2] = {{0x12, 0x34}, {0, 0xFF}};
    ASSERT_EQ(store_ia_texture(ia, kOffset, 1, 2, 16, path.c_str()), 0);
    EXPECT_EQ(stored(4), (Bytes{0x12, 0x34, 0, 0xFF}));
}

// The pixels form an image one row high, and texels holds the packed bytes expected at that depth.
struct ia_case {
    int depth;
    std::vector<ia_pixel> pixels;
    Bytes texels;
};

// Division truncates. At depth 8 the pixel 200, 100 gives 200 / 17 = 11 and 100 / 17 = 5, hence
// 0xB5. At depth 4 the pixel 100, 1 gives 100 / 36 = 2, shifted left once with the alpha bit
// added, hence 5; intensities 35 and 36 sit on either side of the first step. At depth 1 a nonzero
// intensity sets the bit and alpha is ignored, so 0, 255 stores a 0. The first texel goes into the
// highest bits of its byte.
TEST_F(Stores, PackIntensityAlphaTexels) {
    const std::vector<ia_case> cases = {
        {8, {{200, 100}, {255, 255}, {16, 33}, {254, 17}}, {0xB5, 0xFF, 0x01, 0xE1}},
        {4, {{100, 1}, {255, 0}}, {0x5E}},
        {4, {{0, 0}, {252, 255}, {35, 0}, {36, 0}}, {0x0F, 0x02}},
        {1, {{255, 0}, {0, 255}, {1, 0}, {0, 9}, {0, 0}, {7, 0}, {0, 255}, {200, 3}}, {0xA5}},
        // Partly filled last bytes are written, their unused bits 0.
        {4, {{100, 1}, {255, 0}, {255, 255}}, {0x5E, 0xF0}},
        {1,
         {{255, 0}, {0, 255}, {1, 0}, {0, 9}, {0, 0}, {7, 0}, {0, 255}, {200, 3}, {1, 1}, {0, 0}},
         {0xA5, 0x80}},
    };
    for (const ia_case &c : cases) {
        const int32_t n = static_cast<int32_t>(c.pixels.size());
        ASSERT_EQ(store_ia_texture(c.pixels.data(), kOffset, n, 1, c.depth, path.c_str()), 0);
        EXPECT_EQ(stored(c.texels.size()), c.texels) << "depth " << c.depth << ", " << n;
        // Cases differ in length, so bytes left by a longer one would fail the outside check of a
        // shorter one.
        SetUp();
    }
}

// The input holds each byte value once, which at depths 1, 4 and 8 covers all possible packed
// bytes. The file is sized to end with the texels, so a store that wrote past them would show up
// as a longer vector.
TEST_F(Stores, IaTexelsSurviveDecodingAndEncodingAtEveryDepth) {
    Bytes all(256);
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<uint8_t>(b);
    for (const int depth : {1, 4, 8, 16}) {
        // 256 bytes hold 2048, 512, 256 or 128 texels.
        const int32_t n = 256 * 8 / depth;
        ia_ptr pixels(texels_to_ia(all.data(), n, 1, depth));
        ASSERT_TRUE(pixels);
        write_file(path, Bytes(kOffset + 256, kFill));
        ASSERT_EQ(store_ia_texture(pixels.get(), kOffset, n, 1, depth, path.c_str()), 0);
        const Bytes file = read_file(path);
        EXPECT_EQ(Bytes(file.begin() + kOffset, file.end()), all) << "depth " << depth;
    }
}

// Three 4-bit texels take 12 bits and so two bytes, here 0xF6 and 0x30. Intensity 255 is stored as
// 7 and comes back as 7 * 36 = 252, while 108 and 36 are multiples of 36 and come back unchanged.
TEST_F(Stores, PartlyFilledBytesReadBackThroughTheLoader) {
    const std::vector<ia_pixel> pixels = {{255, 255}, {108, 0}, {36, 255}};
    ASSERT_EQ(store_ia_texture(pixels.data(), kOffset, 3, 1, 4, path.c_str()), 0);
    ia_ptr loaded(load_ia_texture(path.c_str(), kOffset, 3, 1, 4));
    ASSERT_TRUE(loaded);
    const ia_pixel expected[3] = {{252, 255}, {108, 0}, {36, 255}};
    EXPECT_EQ(std::memcmp(loaded.get(), expected, sizeof expected), 0);
}

// One pixel is enough as a source because a count of 0 means it is never read. The texture stores
// return once the size is 0; the tile store gets through with loops that run zero times.
TEST_F(Stores, ZeroPixelImagesWriteNothingAndSucceed) {
    const rgba_pixel rgba = {1, 2, 3, 4};
    const ia_pixel ia = {1, 2};
    ::testing::internal::CaptureStderr();
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{0, 40}, std::pair{40, 0}}) {
        EXPECT_EQ(store_rgba_texture(&rgba, kOffset, width, height, 16, path.c_str()), 0);
        EXPECT_EQ(store_rgba_texture(&rgba, kOffset, width, height, 32, path.c_str()), 0);
        for (const int depth : {1, 4, 8, 16}) {
            EXPECT_EQ(store_ia_texture(&ia, kOffset, width, height, depth, path.c_str()), 0);
        }
        EXPECT_EQ(store_rgba16_tiles(&rgba, kOffset, width, height, path.c_str()), 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    expect_file_untouched();
}

TEST_F(Stores, MissingFilesAreNeverCreated) {
    const rgba_pixel rgba = {1, 2, 3, 4};
    const ia_pixel ia = {1, 2};
    // The first path lacks only the file, the second its directories too. Opening is the first
    // thing a store does and its failure is silent, hence the empty stderr.
    for (const std::string &missing : {dir.file("missing.bin"), dir.file("no/dir/rom.bin")}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store_rgba_texture(&rgba, 0, 1, 1, 16, missing.c_str()), -1);
        EXPECT_EQ(store_ia_texture(&ia, 0, 1, 1, 8, missing.c_str()), -1);
        EXPECT_EQ(store_rgba16_tiles(&rgba, 0, 1, 1, missing.c_str()), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

// A negative offset makes fseek fail after the file has opened. The message prints the offset as
// unsigned, so -16 appears as 0xFFFFFFF0. The 32 x 32 image would yield one tile, so the tile
// store has something it must not write.
TEST_F(Stores, FailedSeeksAreFailures) {
    const std::vector<rgba_pixel> rgba(32 * 32, rgba_pixel{1, 2, 3, 4});
    const ia_pixel ia = {1, 2};
    const std::string message = "Error seeking to 0xFFFFFFF0 in file '" + path + "'\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_rgba_texture(rgba.data(), -16, 1, 1, 16, path.c_str()), -1);
    EXPECT_EQ(store_ia_texture(&ia, -16, 1, 1, 8, path.c_str()), -1);
    EXPECT_EQ(store_rgba16_tiles(rgba.data(), -16, 32, 32, path.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + message + message);
    expect_file_untouched();
}

// Writing 2 bytes at offset 100 makes the file 102 bytes long. The 36 bytes between the old end at
// 64 and the offset read as zeros, not as fill.
TEST_F(Stores, OffsetsPastTheEndExtendTheFile) {
    const rgba_pixel rgba = {255, 255, 255, 255};
    ASSERT_EQ(store_rgba_texture(&rgba, 100, 1, 1, 16, path.c_str()), 0);
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 102u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 64), Bytes(64, kFill));
    EXPECT_EQ(Bytes(file.begin() + 64, file.begin() + 100), Bytes(36, 0));
    EXPECT_EQ(Bytes(file.begin() + 100, file.end()), (Bytes{0xFF, 0xFF}));
}

// Depth 8 is valid for IA but not for RGBA, and 32 the other way round, so each store must check
// against its own list; 24 and 2 belong to neither.
TEST_F(Stores, OtherDepthsAreRefusedWithAMessage) {
    const std::vector<rgba_pixel> rgba(4, rgba_pixel{1, 2, 3, 4});
    const std::vector<ia_pixel> ia(4, ia_pixel{1, 2});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_rgba_texture(rgba.data(), kOffset, 2, 2, 8, path.c_str()), -1);
    EXPECT_EQ(store_rgba_texture(rgba.data(), kOffset, 2, 2, 24, path.c_str()), -1);
    EXPECT_EQ(store_ia_texture(ia.data(), kOffset, 2, 2, 2, path.c_str()), -1);
    EXPECT_EQ(store_ia_texture(ia.data(), kOffset, 2, 2, 32, path.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid depth 8\nError invalid depth 24\nError invalid depth 2\n"
              "Error invalid depth 32\n");
    expect_file_untouched();
}

// The limit applies to the unpacked pixels, not to the bytes stored: 65536 x 32768 IA pixels of 2
// bytes reach 2^32, although at depth 1 the file would need only 2^28. A width of -62 would give
// -2 tile columns and loops that never run, so without the size check it would pass as success.
// The single source pixel suffices because refusal comes before any read.
TEST_F(Stores, SizesBeyond32BitsAndNegativeDimensionsAreRefused) {
    const rgba_pixel rgba = {1, 2, 3, 4};
    const ia_pixel ia = {1, 2};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_rgba_texture(&rgba, kOffset, 65536, 65536, 16, path.c_str()), -1);
    EXPECT_EQ(store_rgba_texture(&rgba, kOffset, -1, 1, 32, path.c_str()), -1);
    EXPECT_EQ(store_ia_texture(&ia, kOffset, 65536, 32768, 1, path.c_str()), -1);
    EXPECT_EQ(store_ia_texture(&ia, kOffset, 1, -1, 8, path.c_str()), -1);
    EXPECT_EQ(store_rgba16_tiles(&rgba, kOffset, -62, 31, path.c_str()), -1);
    EXPECT_EQ(store_rgba16_tiles(&rgba, kOffset, 65536, 65536, path.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid image size 65536 x 65536\n"
              "Error invalid image size -1 x 1\n"
              "Error invalid image size 65536 x 32768\n"
              "Error invalid image size 1 x -1\n"
              "Error invalid image size -62 x 31\n"
              "Error invalid image size 65536 x 65536\n");
    expect_file_untouched();
}

TEST_F(Stores, ShortWritesAreFailures) {
    // Writes to /dev/full fail for lack of space although opening it works. Platforms without the
    // device skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const std::vector<rgba_pixel> rgba(62 * 31, rgba_pixel{1, 2, 3, 4});
    const std::vector<ia_pixel> ia(4, ia_pixel{1, 2});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_rgba_texture(rgba.data(), 0, 2, 1, 32, "/dev/full"), -1);
    EXPECT_EQ(store_ia_texture(ia.data(), 0, 2, 2, 16, "/dev/full"), -1);
    // An image of 62 x 31 makes two tiles. The tile store goes on after a failed write, so it
    // reports once per tile, and a failed close adds no third message.
    EXPECT_EQ(store_rgba16_tiles(rgba.data(), 0, 62, 31, "/dev/full"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error writing 8 bytes to output file '/dev/full'\n"
              "Error writing 8 bytes to ouput file '/dev/full'\n"
              "Error writing 2048 bytes to output file '/dev/full'\n"
              "Error writing 2048 bytes to output file '/dev/full'\n");
}

// Tiles are checked through the coordinates they hold: one image carries
// each pixel's column as its RGBA16 code, another its row. Decoded codes
// encode back to themselves, so every tile texel names its source pixel.
class Tiles : public Stores {
  protected:
    // The column and row of the image pixel that a tile texel was taken from.
    struct tile_texel {
        int x, y;
    };

    // A code is a raw 16-bit texel, high byte first: column 300 is 0x012C. Going through
    // texels_to_rgba yields the pixel that encodes back to exactly that code.
    std::vector<rgba_pixel> coded_image(int width, int height, bool columns) {
        Bytes codes;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int code = columns ? x : y;
                codes.push_back(static_cast<uint8_t>(code >> 8));
                codes.push_back(static_cast<uint8_t>(code));
            }
        }
        rgba_ptr pixels(texels_to_rgba(codes.data(), width, height, 16));
        return std::vector<rgba_pixel>(pixels.get(), pixels.get() + width * height);
    }

    // Returns the whole file, so the caller can also check what lies past the tiles.
    Bytes store_tiles(const std::vector<rgba_pixel> &pixels, int width, int height,
                      size_t file_size) {
        write_file(path, Bytes(file_size, kFill));
        EXPECT_EQ(store_rgba16_tiles(pixels.data(), kOffset, width, height, path.c_str()), 0);
        return read_file(path);
    }

    // The source of every texel of every tile, tile by tile; checks that the
    // tiles fill exactly expected_tiles * 2048 bytes from the offset.
    std::vector<std::vector<tile_texel>> tiles_of(int width, int height, size_t expected_tiles) {
        // The 64 extra bytes of fill would reveal a tile too many. A tile too few would leave
        // texels of 0xEEEE, a coordinate of 61166, which lies outside the images used here.
        const size_t file_size = kOffset + expected_tiles * 2048 + 64;
        const Bytes by_column =
            store_tiles(coded_image(width, height, true), width, height, file_size);
        const Bytes by_row =
            store_tiles(coded_image(width, height, false), width, height, file_size);
        EXPECT_EQ(by_column.size(), file_size);
        for (size_t i = kOffset + expected_tiles * 2048; i < by_column.size(); ++i) {
            EXPECT_EQ(by_column[i], kFill) << "byte " << i << " past the tiles";
        }
        std::vector<std::vector<tile_texel>> tiles(expected_tiles);
        for (size_t t = 0; t < expected_tiles; ++t) {
            // A tile is 32 x 32 = 1024 texels of 2 bytes, stored row by row. Both files share one
            // layout, so the same position gives the column from one and the row from the other.
            for (size_t i = 0; i < 1024; ++i) {
                const size_t at = kOffset + t * 2048 + 2 * i;
                tiles[t].push_back(
                    {by_column[at] << 8 | by_column[at + 1], by_row[at] << 8 | by_row[at + 1]});
            }
        }
        return tiles;
    }
};

// Tiles along a side number size / 31, rounded down, and reach 31 * tiles + 1 pixels, cut to the
// size when they wrap. A width of 320 gives 10 tiles and first unwritten column 311; a height of
// 240 gives 7 and row 218, so 70 tiles in all.
struct tile_case {
    int width, height;
    size_t tiles;
    int first_unwritten_column, first_unwritten_row;  // width or height when none
};

TEST_F(Tiles, CoverTheImageInOverlappingTilesThatWrap) {
    const std::vector<tile_case> cases = {
        {32, 32, 1, 32, 32}, {63, 63, 4, 63, 63},      {64, 64, 4, 63, 63}, {31, 31, 1, 31, 31},
        {62, 31, 2, 62, 31}, {320, 240, 70, 311, 218}, {93, 40, 3, 93, 32},
    };
    for (const tile_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto tiles = tiles_of(c.width, c.height, c.tiles);
        const int tiles_x = c.width / 31;
        std::set<std::pair<int, int>> covered;
        for (size_t t = 0; t < tiles.size(); ++t) {
            // Tiles follow each other left to right, then top to bottom, so the remainder gives
            // the tile column and the quotient the tile row.
            const int x0 = 31 * static_cast<int>(t % tiles_x);
            const int y0 = 31 * static_cast<int>(t / tiles_x);
            for (int r = 0; r < 32; ++r) {
                for (int col = 0; col < 32; ++col) {
                    const tile_texel texel = tiles[t][32 * r + col];
                    ASSERT_EQ(texel.x, (x0 + col) % c.width) << "tile " << t;
                    ASSERT_EQ(texel.y, (y0 + r) % c.height) << "tile " << t;
                    // A set, because neighbouring tiles repeat their shared edge and wrapped
                    // texels repeat row or column 0.
                    covered.insert({texel.x, texel.y});
                }
            }
        }
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool written = x < c.first_unwritten_column && y < c.first_unwritten_row;
                ASSERT_EQ(covered.count({x, y}), written ? 1u : 0u) << x << ", " << y;
            }
        }
    }
}

// Index 32 * 31 + i walks the last row of a tile and 32 * i + 31 its last column. In the 62-wide
// image the second tile starts at column 31, so its last column is 62 % 62 = 0.
TEST_F(Tiles, RepeatRowAndColumnZeroWhereTheyWrap) {
    const auto one = tiles_of(31, 31, 1);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(one[0][32 * 31 + i].y, 0) << "tile row 31 repeats image row 0";
        EXPECT_EQ(one[0][32 * i + 31].x, 0) << "tile column 31 repeats image column 0";
    }
    const auto two = tiles_of(62, 31, 2);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(two[0][32 * 31 + i].y, 0);
        EXPECT_EQ(two[1][32 * 31 + i].y, 0);
        EXPECT_EQ(two[0][32 * i + 31].x, 31) << "the first tile shares column 31";
        EXPECT_EQ(two[1][32 * i].x, 31);
        EXPECT_EQ(two[1][32 * i + 31].x, 0) << "the second tile wraps to column 0";
    }
}

// 30 / 31 is 0, so one side yields no tiles even though the other yields 200 / 31 = 6. That counts
// as success, without a message.
TEST_F(Tiles, ImagesUnder31PixelsWriteNothing) {
    const std::vector<rgba_pixel> pixels(30 * 200, rgba_pixel{1, 2, 3, 4});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_rgba16_tiles(pixels.data(), kOffset, 30, 200, path.c_str()), 0);
    EXPECT_EQ(store_rgba16_tiles(pixels.data(), kOffset, 200, 30, path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    expect_file_untouched();
}

// A 32 x 32 image makes a single tile that reaches column and row 31 without wrapping, so its
// layout equals the plain row order of the texture store and the two files can be compared whole.
// The alphas cycle through 0, 1 and 2 to cover both alpha bits.
TEST_F(Tiles, EncodeLikeTheTextureStore) {
    std::vector<rgba_pixel> pixels(32 * 32);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                     static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i % 3)};
    }
    write_file(path, Bytes(kOffset + 2048, kFill));
    ASSERT_EQ(store_rgba16_tiles(pixels.data(), kOffset, 32, 32, path.c_str()), 0);
    const Bytes tiles = read_file(path);
    ASSERT_EQ(store_rgba_texture(pixels.data(), kOffset, 32, 32, 16, path.c_str()), 0);
    EXPECT_EQ(read_file(path), tiles);
}

}  // namespace
