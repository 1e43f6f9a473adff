/*
 * Runs the pixel-to-texel encoders against the decoders, the file store and hand-worked values.
 * One group of tests decodes raw texels and expects the encoder to give the same bytes back, using
 * the table from every_format. A second group fixes how 8-bit channels round to narrower codes.
 * The last group feeds bad depths, sizes, buffers and indices to texel_buffer_size and to the
 * table from every_encoder, and checks the return value, the exact stderr text and that the output
 * bytes stay untouched. Since stderr is compared whole, each capture must begin just before the
 * calls it judges.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;

// The deleter is a plain function pointer, so one alias serves every pixel type and the pointer
// must be given its deleter when it is made.
template <typename T>
using malloced = std::unique_ptr<T, void (*)(void *)>;

// Takes ownership of an array that a decoder or rgba_to_ia returned, to be released with free
// rather than delete. A null result is fine: unique_ptr skips the deleter, and callers test the
// pointer for failure.
template <typename T>
malloced<T> own(T *p) {
    return malloced<T>(p, std::free);
}

// Decodes texels of one format and encodes the pixels again into out.
using round_trip_fn = std::function<int32_t(const uint8_t *texels, int32_t width, int32_t height,
                                            uint8_t *out, size_t out_size)>;

// round_trip returns the encoder's own status, or -2 when a step before it gave null, so a failed
// decode can be told from an encoder's refusal (-1).
struct format_case {
    std::string name;
    int depth;
    round_trip_fn round_trip;
};

// Gray RGBA pixels of IA pixels, for the colour path of the I and IA
// encoders.
std::vector<rgba_pixel> as_gray_rgba(const ia_pixel *pixels, size_t count) {
    std::vector<rgba_pixel> rgba(count);
    for (size_t k = 0; k < count; ++k)
        rgba[k] = {pixels[k].intensity, pixels[k].intensity, pixels[k].intensity, pixels[k].alpha};
    return rgba;
}

// Builds one entry for each format and depth, plus detours through RGBA for the intensity formats.
// The lambdas capture depth by value because they are called after the loop variable is gone.
std::vector<format_case> every_format() {
    std::vector<format_case> formats;
    for (const int depth : {16, 32}) {
        formats.push_back({depth == 16 ? "RGBA16" : "RGBA32", depth,
                           [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                               auto pixels = own(texels_to_rgba(t, w, h, depth));
                               return pixels ? rgba_to_texels(pixels.get(), w, h, depth, out, n)
                                             : -2;
                           }});
    }
    for (const int depth : {16, 8, 4, 1}) {
        const std::string name = "IA" + std::to_string(depth);
        formats.push_back(
            {name, depth, [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                 auto pixels = own(texels_to_ia(t, w, h, depth));
                 return pixels ? ia_to_texels(pixels.get(), w, h, depth, out, n) : -2;
             }});
        // The detour loses nothing: the mean of three equal channels is that channel, so
        // rgba_to_ia must restore the intensity that as_gray_rgba spread out, and alpha travels
        // along unchanged.
        formats.push_back({name + " through RGBA", depth,
                           [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                               auto pixels = own(texels_to_ia(t, w, h, depth));
                               if (!pixels)
                                   return -2;
                               const auto rgba =
                                   as_gray_rgba(pixels.get(), static_cast<size_t>(w) * h);
                               auto ia = own(rgba_to_ia(rgba.data(), w, h));
                               return ia ? ia_to_texels(ia.get(), w, h, depth, out, n) : -2;
                           }});
    }
    for (const int depth : {8, 4}) {
        const std::string name = "I" + std::to_string(depth);
        formats.push_back(
            {name, depth, [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                 auto pixels = own(texels_to_i(t, w, h, depth));
                 return pixels ? i_to_texels(pixels.get(), w, h, depth, out, n) : -2;
             }});
        formats.push_back({name + " through RGBA", depth,
                           [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                               auto pixels = own(texels_to_i(t, w, h, depth));
                               if (!pixels)
                                   return -2;
                               const auto rgba =
                                   as_gray_rgba(pixels.get(), static_cast<size_t>(w) * h);
                               auto ia = own(rgba_to_ia(rgba.data(), w, h));
                               return ia ? i_to_texels(ia.get(), w, h, depth, out, n) : -2;
                           }});
        // The name becomes CI8 or CI4. Indices are not scaled to 8 bits as intensities are, so
        // this checks packing alone.
        formats.push_back({"C" + name, depth,
                           [depth](const uint8_t *t, int32_t w, int32_t h, uint8_t *out, size_t n) {
                               auto indices = own(texels_to_ci(t, w, h, depth));
                               return indices ? ci_to_texels(indices.get(), w, h, depth, out, n)
                                              : -2;
                           }});
    }
    return formats;
}

// Every value a texel of the depth can hold: all 65536 for 16 bits, every
// byte for the narrower depths (each byte holding one, two or eight texels),
// and every byte in every channel for RGBA32.
Bytes every_texel_value(int depth) {
    Bytes bytes;
    if (depth == 16) {
        // High byte first, the order in which RGBA16 texels are stored: v = 0x1234 appends 0x12,
        // 0x34.
        for (uint32_t v = 0; v < 65536; ++v)
            bytes.insert(bytes.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    } else if (depth == 32) {
        // 7 and 13 are odd, so v * 7 and v * 13 modulo 256 run through every byte once, in an
        // order different from v. For v = 100 the texel is 100, 155, 188, 20, so swapped channels
        // would show.
        for (uint32_t v = 0; v < 256; ++v) {
            bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                       static_cast<uint8_t>(v * 7), static_cast<uint8_t>(v * 13)});
        }
    } else {
        for (uint32_t v = 0; v < 256; ++v)
            bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

// Encodes into a heap buffer of exactly texel_buffer_size bytes, so a write
// past it shows under AddressSanitizer.
Bytes encode_exactly(const format_case &f, const uint8_t *texels, int32_t width, int32_t height) {
    // A refused size is -1. The checks here are EXPECT because ASSERT cannot be used in a function
    // that returns a value, so the code goes on after a failure.
    const int32_t size = texel_buffer_size(width, height, f.depth);
    EXPECT_GE(size, 0);
    // At least one byte is allocated, which gives memset a real buffer even when the size is 0.
    std::unique_ptr<uint8_t[]> out(new uint8_t[size > 0 ? size : 1]);
    // A byte the encoder skips keeps 0xA5 and so differs from the expected texels, except where
    // 0xA5 is itself expected.
    std::memset(out.get(), 0xA5, size > 0 ? size : 1);
    EXPECT_EQ(f.round_trip(texels, width, height, out.get(), static_cast<size_t>(size)), 0)
        << f.name;
    return Bytes(out.get(), out.get() + size);
}

TEST(Encoders, DecodingThenEncodingGivesBackEveryTexelValue) {
    for (const format_case &f : every_format()) {
        const Bytes texels = every_texel_value(f.depth);
        // Texels, not bytes: the 256 bytes at depth 4 hold 512 texels, giving 256 x 2, and at
        // depth 1 they hold 2048, giving 256 x 8. Depth 16 gives 256 x 256.
        const int32_t count = static_cast<int32_t>(texels.size() * 8 / f.depth);
        // 256 texels a row where there are that many.
        const int32_t width = count >= 256 ? 256 : count;
        EXPECT_EQ(encode_exactly(f, texels.data(), width, count / width), texels) << f.name;
    }
}

TEST(Encoders, OddWidthsEndInAPartlyFilledByteWithZeroLowBits) {
    // A fixed seed makes a failure repeat with the same texels.
    std::mt19937 random(7);
    for (const format_case &f : every_format()) {
        // Only texels narrower than a byte can leave a byte partly filled.
        if (f.depth > 4)
            continue;
        // Width and height are odd in each pair, so the total bits never fill the last byte at
        // depth 4 or 1. Rows are packed without padding: 5 x 3 at depth 1 is 15 bits in 2 bytes,
        // with the second row starting inside the first byte.
        for (const auto &[width, height] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{5, 3},
                                            std::pair{7, 5}, std::pair{13, 3}, std::pair{63, 1}}) {
            const uint32_t bits = static_cast<uint32_t>(width * height * f.depth);
            Bytes texels((bits + 7) / 8);
            for (uint8_t &b : texels)
                b = static_cast<uint8_t>(random());
            // Clears the bits after the last texel, since the encoder is expected to write them as
            // 0. With 3 bits used the mask is 0xFF << 5 cut to a byte, 0xE0; with 4 used it is
            // 0xF0.
            if (bits % 8)
                texels.back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));

            // The caller's buffer is larger and all ones: the encoder writes
            // its bytes, unused low bits as 0, and not one byte more.
            Bytes out(texels.size() + 4, 0xFF);
            ASSERT_EQ(f.round_trip(texels.data(), width, height, out.data(), out.size()), 0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + texels.size()), texels)
                << f.name << " " << width << " x " << height;
            EXPECT_EQ(Bytes(out.begin() + texels.size(), out.end()), Bytes(4, 0xFF)) << f.name;
        }
    }
}

// One pixel through an encoder, as its texel byte.
uint8_t ia_texel(ia_pixel p, int depth) {
    // A texel narrower than a byte lands in the high bits, so callers shift the result down: an
    // IA4 texel is the high nibble. One byte of room limits this helper to depths up to 8.
    uint8_t out = 0;
    EXPECT_EQ(ia_to_texels(&p, 1, 1, depth, &out, 1), 0);
    return out;
}
// Fixed at depth 4; the code is the high nibble of the result.
uint8_t i_texel(uint8_t intensity) {
    const ia_pixel p = {intensity, 0};
    uint8_t out = 0;
    EXPECT_EQ(i_to_texels(&p, 1, 1, 4, &out, 1), 0);
    return out;
}

// Tries all 256 channel values and compares the code chosen with every other code, so the rounding
// is checked without repeating the encoder's formula.
TEST(Encoders, ReduceToTheNearestCode) {
    struct reduction {
        const char *what;
        int steps;                           // codes 0 .. steps - 1
        int step;                            // what the decoder multiplies a code by
        std::function<int(uint8_t)> encode;  // the code of an 8-bit value
    };
    // The shifts follow the texel layouts. IA8 has intensity in the high nibble and alpha in the
    // low one; IA4 has three intensity bits above one alpha bit, so a lone texel's intensity is
    // bits 7 to 5.
    const std::vector<reduction> reductions = {
        {"IA8 intensity", 16, 17,
         [](uint8_t v) {
             return ia_texel({v, 0}, 8) >> 4;
         }},
        {"IA8 alpha", 16, 17,
         [](uint8_t v) {
             return ia_texel({0, v}, 8) & 0xF;
         }},
        {"IA4 intensity", 8, 36,
         [](uint8_t v) {
             return ia_texel({v, 0}, 4) >> 5;
         }},
        {"I4", 16, 17, [](uint8_t v) { return i_texel(v) >> 4; }},
    };
    for (const reduction &r : reductions) {
        for (int v = 0; v < 256; ++v) {
            const int code = r.encode(static_cast<uint8_t>(v));
            // Stops at a code the format cannot hold, before its distance is compared.
            ASSERT_LT(code, r.steps) << r.what << " " << v;
            // For I4 and v = 25, code 1 decodes to 17, at distance 8, and code 2 to 34, at
            // distance 9, so 1 must win. The comparison allows equality, so either neighbour
            // passes on a tie; the fixed values after the loop settle which way ties go.
            for (int other = 0; other < r.steps; ++other) {
                EXPECT_LE(std::abs(code * r.step - v), std::abs(other * r.step - v))
                    << r.what << ": " << v << " went to " << code << ", not " << other;
            }
        }
    }
    // Where store_ia_texture rounds down, these round up; 18, half-way
    // between IA4 intensities 0 and 36, goes up.
    EXPECT_EQ(ia_texel({16, 33}, 8), 0x12);
    // 254 is nearest 15 * 17 = 255 and 17 is exactly code 1, giving 0xF1.
    EXPECT_EQ(ia_texel({254, 17}, 8), 0xF1);
    // 17 is nearer to 0 than to 36, and alpha 0 leaves the low bit clear.
    EXPECT_EQ(ia_texel({17, 0}, 4) >> 4, 0x0);
    // Intensity code 1 followed by a set alpha bit is 0011, hence 3.
    EXPECT_EQ(ia_texel({18, 1}, 4) >> 4, 0x3);
    // 251 goes to code 7, which decodes to 252; with alpha 0 the nibble is 1110.
    EXPECT_EQ(ia_texel({251, 0}, 4) >> 4, 0xE);
    // 246 is 8 above 14 * 17 = 238 and 9 below 255; for 247 the distances swap, so the code
    // changes between the two.
    EXPECT_EQ(i_texel(246) >> 4, 14);
    EXPECT_EQ(i_texel(247) >> 4, 15);
}

TEST(Encoders, OnlyAlphaZeroAndIntensityZeroClearTheirBits) {
    // One-bit fields are not rounded to the nearest: an alpha of 1 already sets the bit, though it
    // is far closer to 0 than to 255.
    EXPECT_EQ(ia_texel({0, 1}, 4) >> 4, 0x1);
    EXPECT_EQ(ia_texel({0, 0}, 4) >> 4, 0x0);
    // At depth 1 only intensity counts, so {0, 255} gives 0 and {1, 0} gives 1. The first pixel
    // takes the highest bit, and the eight give 10100101, which is 0xA5.
    const std::vector<ia_pixel> ia1 = {{255, 0}, {0, 255}, {1, 0}, {0, 0},
                                       {0, 9},   {7, 0},   {0, 0}, {200, 3}};
    uint8_t out = 0;
    ASSERT_EQ(ia_to_texels(ia1.data(), 8, 1, 1, &out, 1), 0);
    EXPECT_EQ(out, 0xA5);
    // Alpha is bit 0 of an RGBA16 texel: black with alpha 1 is 0x0001 and white with alpha 0 is
    // 0xFFFE.
    const rgba_pixel rgba[2] = {{0, 0, 0, 1}, {255, 255, 255, 0}};
    uint8_t rgba16[4] = {};
    ASSERT_EQ(rgba_to_texels(rgba, 2, 1, 16, rgba16, sizeof rgba16), 0);
    EXPECT_EQ(Bytes(rgba16, rgba16 + 4), (Bytes{0x00, 0x01, 0xFF, 0xFE}));
}

TEST(RgbaToIa, TakesTheRoundedMeanAndKeepsAlpha) {
    const std::vector<rgba_pixel> pixels = {{10, 20, 31, 200}, {255, 255, 254, 0}, {1, 1, 0, 9},
                                            {1, 0, 0, 0},      {100, 101, 103, 1}, {0, 0, 0, 255},
                                            {255, 255, 255, 7}};
    // The sums show both directions of rounding: 61 / 3 = 20.33 gives 20, 764 / 3 = 254.67 gives
    // 255, 2 / 3 gives 1 and 1 / 3 gives 0.
    const ia_pixel expected[] = {{20, 200}, {255, 0}, {1, 9}, {0, 0}, {101, 1}, {0, 255}, {255, 7}};
    auto ia = own(rgba_to_ia(pixels.data(), 7, 1));
    ASSERT_TRUE(ia);
    EXPECT_EQ(std::memcmp(ia.get(), expected, sizeof expected), 0);

    ::testing::internal::CaptureStderr();
    // An image without pixels is a success with a non-null result, even from a null source, and
    // prints nothing; only the two refusals below appear in the captured text.
    EXPECT_TRUE(own(rgba_to_ia(nullptr, 0, 3)));
    EXPECT_FALSE(own(rgba_to_ia(pixels.data(), -1, 3)));
    // The source holds just 7 pixels, so the size has to be refused before any pixel is read.
    EXPECT_FALSE(own(rgba_to_ia(pixels.data(), 32768, 32768)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid image size -1 x 3\nError invalid image size 32768 x 32768\n");
}

// Encodes the same pixels in memory and through store_rgba_texture, and expects identical bytes.
TEST(Encoders, RgbaEncodesAsTheStoreDoes) {
    TempDir dir;
    const std::string path = dir.file("rom.bin");
    std::mt19937 random(3);
    std::vector<rgba_pixel> pixels(37 * 5);
    for (rgba_pixel &p : pixels) {
        // Alpha is limited to 0, 1 and 2 so that zero turns up often; a full random byte would
        // rarely hit the one value that clears the RGBA16 alpha bit.
        p = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
             static_cast<uint8_t>(random()), static_cast<uint8_t>(random() % 3)};
    }
    for (const int depth : {16, 32}) {
        const size_t size = pixels.size() * depth / 8;
        // Resets the file to the size of this depth, 370 bytes for 16 and 740 for 32, so nothing
        // is left from the previous round.
        write_file(path, Bytes(size, 0));
        ASSERT_EQ(store_rgba_texture(pixels.data(), 0, 37, 5, depth, path.c_str()), 0);
        Bytes out(size);
        ASSERT_EQ(rgba_to_texels(pixels.data(), 37, 5, depth, out.data(), out.size()), 0);
        EXPECT_EQ(out, read_file(path)) << "depth " << depth;
    }
}

TEST(TexelBufferSize, IsTheTexelBytesRoundedUp) {
    struct size_case {
        int32_t width, height, depth, bytes;
    };
    // The small cases round up: 3 texels of 4 bits are 12 bits, so 2 bytes. The two largest
    // results lie just under INT32_MAX, while their bit counts, and in the last case the pixel
    // count of 4294901760 too, exceed a signed 32-bit integer, so the arithmetic needs care.
    for (const size_case &c :
         {size_case{64, 64, 16, 8192}, size_case{64, 64, 4, 2048}, size_case{3, 1, 4, 2},
          size_case{9, 1, 1, 2}, size_case{1, 1, 1, 1}, size_case{3, 3, 32, 36},
          size_case{0, 5, 32, 0}, size_case{65536, 32767, 8, 2147418112},
          size_case{65536, 65535, 4, 2147450880}}) {
        EXPECT_EQ(texel_buffer_size(c.width, c.height, c.depth), c.bytes)
            << c.width << " x " << c.height << " at " << c.depth;
    }
}

TEST(TexelBufferSize, RefusesOtherDepthsAndWhatTheResultCannotHold) {
    struct refusal {
        int32_t width, height, depth;
        std::string message;
    };
    // 65536 x 32768 at depth 8 is 2^31 bytes, one more than the result type holds, and 46341 is
    // the smallest side whose square passes INT32_MAX. The last case would overflow far beyond 32
    // bits.
    for (const refusal &r : {
             refusal{4, 4, 2, "Error invalid depth 2\n"},
             refusal{4, 4, 0, "Error invalid depth 0\n"},
             refusal{4, 4, -8, "Error invalid depth -8\n"},
             refusal{4, 4, 24, "Error invalid depth 24\n"},
             refusal{-1, 4, 8, "Error invalid image size -1 x 4\n"},
             refusal{4, -1, 8, "Error invalid image size 4 x -1\n"},
             refusal{65536, 32768, 8, "Error invalid image size 65536 x 32768\n"},
             refusal{46341, 46341, 8, "Error invalid image size 46341 x 46341\n"},
             refusal{INT32_MAX, INT32_MAX, 32,
                     "Error invalid image size 2147483647 x 2147483647\n"},
         }) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(texel_buffer_size(r.width, r.height, r.depth), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.message);
    }
}

// Each encoder on a 5 x 3 image of its own kind of pixel.
struct encoder {
    const char *name;
    int depth;
    std::function<int32_t(int32_t width, int32_t height, int32_t depth, uint8_t *, size_t)> encode;
};

// Pairs each encoder with each depth it accepts. Callers may pass other sizes only when no pixels
// will be read, as with empty images or refused sizes, since the sources hold 15 pixels.
std::vector<encoder> every_encoder() {
    // Static storage lets the lambdas name these without capturing them and keeps the pixels alive
    // after this function returns.
    static const std::vector<rgba_pixel> rgba(15, rgba_pixel{200, 100, 50, 255});
    static const std::vector<ia_pixel> ia(15, ia_pixel{200, 100});
    // 9 fits 4 bits, so the same indices are valid at both CI depths.
    static const Bytes indices(15, 9);
    const auto rgba_encode = [](int32_t w, int32_t h, int32_t d, uint8_t *out, size_t n) {
        return rgba_to_texels(rgba.data(), w, h, d, out, n);
    };
    const auto ia_encode = [](int32_t w, int32_t h, int32_t d, uint8_t *out, size_t n) {
        return ia_to_texels(ia.data(), w, h, d, out, n);
    };
    const auto i_encode = [](int32_t w, int32_t h, int32_t d, uint8_t *out, size_t n) {
        return i_to_texels(ia.data(), w, h, d, out, n);
    };
    const auto ci_encode = [](int32_t w, int32_t h, int32_t d, uint8_t *out, size_t n) {
        return ci_to_texels(indices.data(), w, h, d, out, n);
    };
    return {{"rgba_to_texels", 16, rgba_encode}, {"rgba_to_texels", 32, rgba_encode},
            {"ia_to_texels", 16, ia_encode},     {"ia_to_texels", 8, ia_encode},
            {"ia_to_texels", 4, ia_encode},      {"ia_to_texels", 1, ia_encode},
            {"i_to_texels", 8, i_encode},        {"i_to_texels", 4, i_encode},
            {"ci_to_texels", 8, ci_encode},      {"ci_to_texels", 4, ci_encode}};
}

TEST(Encoders, BuffersTooSmallAreRefusedUntouched) {
    for (const encoder &e : every_encoder()) {
        const int32_t size = texel_buffer_size(5, 3, e.depth);
        // One byte short is the boundary, and 0 is the extreme. At depth 1 the image needs 2
        // bytes, so the rooms tried are 1 and 0.
        for (const int32_t room : {size - 1, 0}) {
            // The vector has the full size although a smaller one is announced, so a wrong write
            // would land inside it and show in the comparison.
            Bytes out(static_cast<size_t>(size), 0xEE);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(e.encode(5, 3, e.depth, out.data(), static_cast<size_t>(room)), -1);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "Error texel buffer of " + std::to_string(room) + " bytes is too small for " +
                          std::to_string(size) + " bytes\n")
                << e.name << " " << e.depth;
            EXPECT_EQ(out, Bytes(static_cast<size_t>(size), 0xEE)) << e.name << " " << e.depth;
        }
        // Exactly enough is enough.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
        EXPECT_EQ(e.encode(5, 3, e.depth, exact.get(), static_cast<size_t>(size)), 0) << e.name;
    }
}

TEST(Encoders, RefuseOtherDepthsAndSizesWritingNothing) {
    struct refusal {
        const char *name;
        int32_t width, height, depth;
        std::string message;
    };
    // Each name must match one in every_encoder, or its row checks nothing. The 65536 x 32768
    // image at depth 1 would need only 2^28 texel bytes, yet it is refused: the pixel count
    // matters, not just the output size.
    const std::vector<refusal> refusals = {
        {"rgba_to_texels", 2, 2, 8, "Error invalid depth 8\n"},
        {"ia_to_texels", 2, 2, 2, "Error invalid depth 2\n"},
        {"ia_to_texels", 2, 2, 32, "Error invalid depth 32\n"},
        {"i_to_texels", 2, 2, 16, "Error invalid depth 16\n"},
        {"i_to_texels", 2, 2, 1, "Error invalid depth 1\n"},
        {"ci_to_texels", 2, 2, 16, "Error invalid depth 16\n"},
        {"rgba_to_texels", -2, 2, 16, "Error invalid image size -2 x 2\n"},
        {"rgba_to_texels", 32768, 32768, 16, "Error invalid image size 32768 x 32768\n"},
        {"ia_to_texels", 65536, 32768, 1, "Error invalid image size 65536 x 32768\n"},
        {"i_to_texels", 2, -2, 4, "Error invalid image size 2 x -2\n"},
        {"ci_to_texels", 65536, 65536, 4, "Error invalid image size 65536 x 65536\n"},
    };
    const std::vector<encoder> encoders = every_encoder();
    for (const refusal &r : refusals) {
        for (const encoder &e : encoders) {
            // The first encoder of that name is enough, because the depth passed comes from the
            // refusal and not from the encoder's entry.
            if (std::string(e.name) != r.name)
                continue;
            Bytes out(64, 0xEE);
            ::testing::internal::CaptureStderr();
            // SIZE_MAX rules out a too-small buffer as the reason for the refusal. The real buffer
            // has 64 bytes, which suffices because nothing may be written.
            EXPECT_EQ(e.encode(r.width, r.height, r.depth, out.data(), SIZE_MAX), -1);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.message) << r.name;
            EXPECT_EQ(out, Bytes(64, 0xEE)) << r.name;
            break;
        }
    }
}

TEST(CiToTexels, RefusesIndicesAbove15AtDepth4WritingNothing) {
    // 15 is the largest index that fits 4 bits, so only the one changed below is at fault.
    Bytes indices(12, 15);
    // Seven valid indices come before it, so an encoder that checked while writing would already
    // have altered out.
    indices[7] = 16;  // pixel (3, 1) of a 4-pixel row
    Bytes out(6, 0xEE);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ci_to_texels(indices.data(), 4, 3, 4, out.data(), out.size()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error index 16 at pixel (3, 1) does not fit 4 bits\n");
    EXPECT_EQ(out, Bytes(6, 0xEE));
    // At depth 8 any index is one.
    indices[7] = 255;
    Bytes out8(12);
    EXPECT_EQ(ci_to_texels(indices.data(), 4, 3, 8, out8.data(), out8.size()), 0);
    // At depth 8 the texels are the indices themselves, one byte each.
    EXPECT_EQ(out8, indices);
}

TEST(Encoders, ZeroPixelImagesNeedNoBuffer) {
    ::testing::internal::CaptureStderr();
    // Null with a size of 0 must be accepted whether the width or the height is zero. One capture
    // spans the whole loop, so a message from any call fails the test.
    for (const encoder &e : every_encoder()) {
        EXPECT_EQ(e.encode(0, 3, e.depth, nullptr, 0), 0) << e.name << " " << e.depth;
        EXPECT_EQ(e.encode(3, 0, e.depth, nullptr, 0), 0) << e.name << " " << e.depth;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
