/*
 * Runs the decoders and the file loaders on small hand-made images and compares the resulting
 * bytes and the exact text on stderr. Decoder tests pass texels straight from memory, while the
 * Loaders fixture writes them to a temporary file behind a prefix and reads them back by path and
 * offset. Results are held in unique_ptrs that call std::free, matching how the library hands them
 * over. Each CaptureStderr must be closed by GetCapturedStderr before the next one starts, since
 * gtest allows a single capture at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;

// The pixels come from a C interface and belong to malloc, so the default delete of unique_ptr
// would be wrong for them.
struct rgba_free {
    void operator()(rgba_pixel *p) const { std::free(p); }
};
struct ia_free {
    void operator()(ia_pixel *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, rgba_free>;
using ia_ptr = std::unique_ptr<ia_pixel, ia_free>;

// Flattens pixels to bytes so that whole images compare with one EXPECT_EQ and gtest can print the
// difference. It counts on rgba_pixel being exactly 4 bytes with no padding.
Bytes rgba_bytes(const rgba_pixel *pixels, size_t count) {
    const auto *p = reinterpret_cast<const uint8_t *>(pixels);
    return Bytes(p, p + count * 4);
}
// The same for ia_pixel, which must be exactly 2 bytes.
Bytes ia_bytes(const ia_pixel *pixels, size_t count) {
    const auto *p = reinterpret_cast<const uint8_t *>(pixels);
    return Bytes(p, p + count * 2);
}

// Pins the widening from 5 to 8 bits to v * 255 / 31 rounded down. For v = 16 that is 4080 / 31 =
// 131, where repeating the upper bits would give 132, so the two methods are told apart.
TEST(TexelsToRgba, ScalesFiveBitsByFloorNotReplication) {
    const int kExpected[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                               90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                               180, 189, 197, 205, 213, 222, 230, 238, 246, 255};
    // Texel v: red = green = blue = v, alpha set.
    Bytes texels;
    for (uint32_t v = 0; v < 32; ++v) {
        // Red sits in bits 15 to 11, green in 10 to 6, blue in 5 to 1 and alpha in bit 0.
        const uint32_t value = v << 11 | v << 6 | v << 1 | 1;
        // The upper byte goes first, because texels are big-endian whatever the host is.
        texels.push_back(static_cast<uint8_t>(value >> 8));
        texels.push_back(static_cast<uint8_t>(value));
    }
    // 8 x 4 holds the 32 texels, one for each 5-bit value.
    rgba_ptr pixels(texels_to_rgba(texels.data(), 8, 4, 16));
    // ASSERT stops the test here, as the loop below would otherwise read through a null pointer.
    ASSERT_TRUE(pixels);
    for (int v = 0; v < 32; ++v) {
        const rgba_pixel p = pixels.get()[v];
        EXPECT_EQ(p.red, kExpected[v]) << "v=" << v;
        EXPECT_EQ(p.green, kExpected[v]) << "v=" << v;
        EXPECT_EQ(p.blue, kExpected[v]) << "v=" << v;
        EXPECT_EQ(p.alpha, 255);
    }
}

// One texel with its depth and the pixel it must give. The texel needs at least two bytes, since
// the failure message prints the first two.
struct rgba_case {
    Bytes texel;
    int depth;
    rgba_pixel expected;
};

TEST(TexelsToRgba, DecodesTheFormats) {
    // The 16-bit cases take each channel alone at full strength, then the lowest and middle
    // values. 0x8001 is red 16 with alpha set, giving 131, and 0x7FFE is red 15 with alpha clear,
    // giving 123. The 32-bit cases show that bytes pass through unchanged, also when alpha is 0.
    const std::vector<rgba_case> cases = {
        {{0xF8, 0x01}, 16, {255, 0, 0, 255}}, {{0x07, 0xC1}, 16, {0, 255, 0, 255}},
        {{0x00, 0x3F}, 16, {0, 0, 255, 255}}, {{0x08, 0x42}, 16, {8, 8, 8, 0}},
        {{0x80, 0x01}, 16, {131, 0, 0, 255}}, {{0x7F, 0xFE}, 16, {123, 255, 255, 0}},
        {{0x00, 0x00}, 16, {0, 0, 0, 0}},     {{0xFF, 0xFF}, 16, {255, 255, 255, 255}},
        {{1, 2, 3, 4}, 32, {1, 2, 3, 4}},     {{0xFF, 0, 0x80, 0}, 32, {0xFF, 0, 0x80, 0}},
    };
    for (const rgba_case &c : cases) {
        rgba_ptr pixel(texels_to_rgba(c.texel.data(), 1, 1, c.depth));
        ASSERT_TRUE(pixel);
        EXPECT_EQ(rgba_bytes(pixel.get(), 1), rgba_bytes(&c.expected, 1))
            << "depth " << c.depth << " texel " << std::hex << int{c.texel[0]} << " "
            << int{c.texel[1]};
    }
}

// The number of expected pixels sets the image width, so a case can end in the middle of a byte.
struct ia_case {
    int depth;
    Bytes texels;
    std::vector<ia_pixel> expected;
};

TEST(TexelsToIa, DecodesEveryDepth) {
    // By depth: 16 copies both bytes; at 8, 0x5A gives 5 x 17 = 85 and 10 x 17 = 170; at 4, 0x5E
    // gives 2 x 36 = 72 with alpha on, then 7 x 36 = 252 with alpha off; at 1, 0xA5 is 10100101
    // read from the top bit down.
    const std::vector<ia_case> cases = {
        {16, {0x12, 0x34}, {{0x12, 0x34}}},
        {8, {0x5A, 0xF3}, {{85, 170}, {255, 51}}},
        {4, {0x5E, 0x0F}, {{72, 255}, {252, 0}, {0, 0}, {252, 255}}},
        {1,
         {0xA5},
         {{255, 255}, {0, 0}, {255, 255}, {0, 0}, {0, 0}, {255, 255}, {0, 0}, {255, 255}}},
        // Partly filled last bytes: their texels sit in the upper bits.
        {4, {0x5E, 0x3F}, {{72, 255}, {252, 0}, {36, 255}}},
        {1,
         {0x00, 0x80},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {255, 255}}},
    };
    for (const ia_case &c : cases) {
        const int32_t n = static_cast<int32_t>(c.expected.size());
        // Exactly the bytes the texels need, on the heap: an over-read shows
        // under AddressSanitizer.
        std::unique_ptr<uint8_t[]> texels(new uint8_t[c.texels.size()]);
        std::memcpy(texels.get(), c.texels.data(), c.texels.size());
        // A single row of n texels, so the width alone fixes how many are decoded.
        ia_ptr pixels(texels_to_ia(texels.get(), n, 1, c.depth));
        ASSERT_TRUE(pixels) << "depth " << c.depth;
        EXPECT_EQ(ia_bytes(pixels.get(), n), ia_bytes(c.expected.data(), n))
            << "depth " << c.depth << ", " << n << " texels";
    }
}

// Picks the entries at both ends of the palette, where a wrong entry size or a signed index would
// show.
TEST(Ci8ToRgba, LooksUpThePalette) {
    ci_palette palette = {};
    // Entry n takes bytes 2n and 2n + 1: bytes 2 and 3 make entry 1 red, and 510 and 511 make
    // entry 255 green.
    palette.texels[2] = 0xF8;
    palette.texels[3] = 0x01;
    palette.texels[510] = 0x07;
    palette.texels[511] = 0xC1;
    // Entry 0 was left zero and must come out as transparent black between the two colours.
    const Bytes indices = {0x01, 0x00, 0xFF};
    rgba_ptr pixels(ci8_to_rgba(indices.data(), &palette, 3, 1, 16));
    ASSERT_TRUE(pixels);
    const rgba_pixel expected[3] = {{255, 0, 0, 255}, {0, 0, 0, 0}, {0, 255, 0, 255}};
    EXPECT_EQ(rgba_bytes(pixels.get(), 3), rgba_bytes(expected, 3));
}

// Only the intensities are listed, since the test expects alpha 255 for each pixel.
struct i_case {
    int depth;
    Bytes texels;
    std::vector<uint8_t> intensities;
};

TEST(TexelsToI, DecodesBothDepthsOpaque) {
    // Depth 8 must pass values through, while depth 4 multiplies by 17: 0x8F gives 136 and 255,
    // and 0x7E gives 119 and 238.
    const std::vector<i_case> cases = {
        {8, {0x00, 0x7F, 0x80, 0xFF}, {0x00, 0x7F, 0x80, 0xFF}},
        {4, {0x01, 0x8F}, {0, 17, 136, 255}},
        {4, {0xF0, 0x7E}, {255, 0, 119, 238}},
        // A partly filled last byte: its texel is the upper half.
        {4, {0x5A, 0x3C}, {85, 170, 51}},
        {4, {0x9F}, {153}},
    };
    for (const i_case &c : cases) {
        const int32_t n = static_cast<int32_t>(c.intensities.size());
        // The copy has exactly the bytes of the case, so reading beyond a half-used last byte
        // would leave the allocation.
        std::unique_ptr<uint8_t[]> texels(new uint8_t[c.texels.size()]);
        std::memcpy(texels.get(), c.texels.data(), c.texels.size());
        ia_ptr pixels(texels_to_i(texels.get(), n, 1, c.depth));
        ASSERT_TRUE(pixels) << "depth " << c.depth;
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(pixels.get()[k].intensity, c.intensities[k])
                << "depth " << c.depth << " texel " << k;
            EXPECT_EQ(pixels.get()[k].alpha, 255);
        }
    }
}

// Entry n: red n, green 31 - n, blue n / 2, alpha bit n odd, so each of the
// 16 is told apart; entry 16 and above stay 0 and must never show.
ci_palette ci4_palette() {
    ci_palette palette = {};
    for (uint32_t n = 0; n < 16; ++n) {
        // For n = 5 the fields are red 5, green 26, blue 2 and alpha 1, which pack to 0x2E85.
        // Decoded, that is 41, 213, 16 and 255.
        const uint32_t value = n << 11 | (31 - n) << 6 | (n / 2) << 1 | (n & 1);
        palette.texels[2 * n] = static_cast<uint8_t>(value >> 8);
        palette.texels[2 * n + 1] = static_cast<uint8_t>(value);
    }
    return palette;
}

// Checks the order of the two indices in a byte and that an odd count stops after the upper half.
TEST(Ci4ToRgba, LooksUpTwoIndicesAByteInTheFirst16Entries) {
    const ci_palette palette = ci4_palette();
    struct ci4_case {
        Bytes texels;
        std::vector<int> indices;
    };
    const std::vector<ci4_case> cases = {
        {{0x01, 0xFE}, {0, 1, 15, 14}},
        {{0x5A, 0x70}, {5, 10, 7}},  // the low half of the last byte is not a texel
        {{0xF3}, {15}},
    };
    for (const ci4_case &c : cases) {
        // The image is as wide as the index list: three indices use one and a half bytes.
        const int32_t n = static_cast<int32_t>(c.indices.size());
        std::unique_ptr<uint8_t[]> texels(new uint8_t[c.texels.size()]);
        std::memcpy(texels.get(), c.texels.data(), c.texels.size());
        rgba_ptr pixels(ci4_to_rgba(texels.get(), &palette, n, 1, 16));
        ASSERT_TRUE(pixels);
        for (int32_t k = 0; k < n; ++k) {
            const int i = c.indices[k];
            // Works out the colour from the index with the formula of ci4_palette and the
            // rounded-down 5-bit scaling, not from the palette bytes, so a mistake in reading the
            // entry cannot cancel out.
            const rgba_pixel expected = {
                static_cast<uint8_t>(i * 255 / 31), static_cast<uint8_t>((31 - i) * 255 / 31),
                static_cast<uint8_t>(i / 2 * 255 / 31), static_cast<uint8_t>(i & 1 ? 255 : 0)};
            EXPECT_EQ(rgba_bytes(pixels.get() + k, 1), rgba_bytes(&expected, 1))
                << "texel " << k << " index " << i;
        }
    }
}

// Cross-checks two decoders: the same indices, packed two to a byte or held one to a byte, must
// give the same pixels.
TEST(Ci4ToRgba, ColoursLikeCi8ToRgbaOfTheUnpackedIndices) {
    ci_palette palette = {};
    // Fills the first 16 entries, two bytes each, with varied values. The cast keeps the low 8
    // bits, so b = 7 gives 270 - 256 = 14.
    for (int b = 0; b < 32; ++b)
        palette.texels[b] = static_cast<uint8_t>(b * 37 + 11);
    // 5 x 3: an odd count, so the last byte is half used.
    const Bytes packed = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xE0};
    Bytes unpacked;
    // Unpacks by hand, upper half first, which yields the indices 0 to 14. The final 0 of 0xE0 is
    // never used.
    for (int k = 0; k < 15; ++k)
        unpacked.push_back(static_cast<uint8_t>(k % 2 ? packed[k / 2] & 0xF : packed[k / 2] >> 4));
    rgba_ptr ci4(ci4_to_rgba(packed.data(), &palette, 5, 3, 16));
    // Both calls take depth 16, the format of the shared palette, although their indices differ in
    // width.
    rgba_ptr ci8(ci8_to_rgba(unpacked.data(), &palette, 5, 3, 16));
    ASSERT_TRUE(ci4 && ci8);
    EXPECT_EQ(rgba_bytes(ci4.get(), 15), rgba_bytes(ci8.get(), 15));
}

TEST(TexelsToCi, UnpacksCi4AndCopiesCi8) {
    struct ci_case {
        int depth;
        Bytes texels;
        Bytes indices;
    };
    // At depth 8 the indices are copied. At depth 4, 0x5A and 0x7F with three texels give 5, 10
    // and 7, and the trailing F is left out.
    const std::vector<ci_case> cases = {
        {8, {0x00, 0x10, 0xFF}, {0x00, 0x10, 0xFF}},
        {4, {0x01, 0xFE}, {0, 1, 15, 14}},
        {4, {0x5A, 0x7F}, {5, 10, 7}},
    };
    for (const ci_case &c : cases) {
        const int32_t n = static_cast<int32_t>(c.indices.size());
        std::unique_ptr<uint8_t[]> texels(new uint8_t[c.texels.size()]);
        std::memcpy(texels.get(), c.texels.data(), c.texels.size());
        // The indices are a malloc array too, so std::free is given as the deleter.
        std::unique_ptr<uint8_t, void (*)(void *)> indices(
            texels_to_ci(texels.get(), n, 1, c.depth), std::free);
        ASSERT_TRUE(indices);
        EXPECT_EQ(Bytes(indices.get(), indices.get() + n), c.indices) << "depth " << c.depth;
    }
}

// Covers texels_to_i, texels_to_ci and ci4_to_rgba for refused depths, refused sizes and images
// without pixels.
TEST(NewDecoders, RefuseOtherDepthsAndSizesAndTakeEmptyImages) {
    const Bytes texels(16, 0x12);
    const ci_palette palette = {};
    struct refusal {
        int32_t width, height, depth;
        std::string message;
    };
    // Only cases that texels_to_i and texels_to_ci refuse alike fit in this table. 65536 x 65536
    // is 2^32 pixels, too many even at one byte each.
    const std::vector<refusal> refusals = {
        {2, 2, 1, "Error invalid depth 1\n"},
        {2, 2, 16, "Error invalid depth 16\n"},
        {2, 2, 2, "Error invalid depth 2\n"},
        {-1, 2, 4, "Error invalid image size -1 x 2\n"},
        {65536, 65536, 8, "Error invalid image size 65536 x 65536\n"},
    };
    for (const refusal &r : refusals) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ia_ptr(texels_to_i(texels.data(), r.width, r.height, r.depth)));
        std::unique_ptr<uint8_t, void (*)(void *)> ci(
            texels_to_ci(texels.data(), r.width, r.height, r.depth), std::free);
        EXPECT_FALSE(ci);
        // Both calls print the same line, so the capture must hold it exactly twice.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.message + r.message);
    }
    // ci4_to_rgba takes the palette's depth, 16 only; its pixels are 4 bytes.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rgba_ptr(ci4_to_rgba(texels.data(), &palette, 2, 2, 4)));
    // 32768 x 32768 is 2^30 pixels, and 4 bytes each make 2^32, one past the limit.
    EXPECT_FALSE(rgba_ptr(ci4_to_rgba(texels.data(), &palette, 32768, 32768, 16)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid depth 4\nError invalid image size 32768 x 32768\n");

    ::testing::internal::CaptureStderr();
    // Null texels are allowed when there are no pixels, as nothing is read. The result must still
    // be non-null, because null means failure, and nothing may be printed.
    EXPECT_TRUE(ia_ptr(texels_to_i(nullptr, 0, 7, 4)));
    EXPECT_TRUE(rgba_ptr(ci4_to_rgba(nullptr, &palette, 7, 0, 16)));
    std::unique_ptr<uint8_t, void (*)(void *)> ci(texels_to_ci(nullptr, 0, 0, 8), std::free);
    EXPECT_TRUE(ci);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The same promise for the other decoders: an empty image is a valid pointer the caller must free,
// whether one side is zero or both.
TEST(Decoders, ZeroPixelImagesAreEmptyArraysNotFailures) {
    ci_palette palette = {};
    for (const auto &[width, height] : {std::pair{0, 0}, std::pair{0, 64}, std::pair{64, 0}}) {
        ::testing::internal::CaptureStderr();
        rgba_ptr rgba(texels_to_rgba(nullptr, width, height, 16));
        rgba_ptr rgba32(texels_to_rgba(nullptr, width, height, 32));
        ia_ptr ia(texels_to_ia(nullptr, width, height, 4));
        rgba_ptr ci(ci8_to_rgba(nullptr, &palette, width, height, 16));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(rgba && rgba32 && ia && ci) << width << " x " << height;
    }
}

// Each decoder has its own set of depths. A depth that one accepts, such as 32 for RGBA, must be
// refused by those that lack it.
TEST(Decoders, RefuseOtherDepthsWithAMessage) {
    // 64 bytes exceed what 2 x 2 texels need at the depths tried, so a decoder that wrongly
    // accepts one fails the check without reading outside the buffer.
    const Bytes texels(64, 0xFF);
    ci_palette palette = {};
    struct depth_case {
        const char *what;
        int depth;
        // A plain function pointer gives decoders with and without a palette one signature. It
        // works because the lambdas capture nothing.
        bool (*decode)(const uint8_t *, const ci_palette *, int);
    };
    const std::vector<depth_case> cases = {
        {"texels_to_rgba", 8,
         [](const uint8_t *t, const ci_palette *, int d) { return !!texels_to_rgba(t, 2, 2, d); }},
        {"texels_to_rgba", 24,
         [](const uint8_t *t, const ci_palette *, int d) { return !!texels_to_rgba(t, 2, 2, d); }},
        {"texels_to_rgba", -16,
         [](const uint8_t *t, const ci_palette *, int d) { return !!texels_to_rgba(t, 2, 2, d); }},
        {"texels_to_ia", 2,
         [](const uint8_t *t, const ci_palette *, int d) { return !!texels_to_ia(t, 2, 2, d); }},
        {"texels_to_ia", 32,
         [](const uint8_t *t, const ci_palette *, int d) { return !!texels_to_ia(t, 2, 2, d); }},
        {"ci8_to_rgba", 32,
         [](const uint8_t *t, const ci_palette *p, int d) { return !!ci8_to_rgba(t, p, 2, 2, d); }},
        {"ci8_to_rgba", 8,
         [](const uint8_t *t, const ci_palette *p, int d) { return !!ci8_to_rgba(t, p, 2, 2, d); }},
    };
    for (const depth_case &c : cases) {
        ::testing::internal::CaptureStderr();
        // A decoder that wrongly succeeds leaks here; that is acceptable for
        // a failing test.
        EXPECT_FALSE(c.decode(texels.data(), &palette, c.depth)) << c.what << " " << c.depth;
        // The full text is compared, so a second message or a wrong sign on -16 would fail as
        // well.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error invalid depth " + std::to_string(c.depth) + "\n")
            << c.what;
    }
}

TEST(Decoders, RefuseSizesBeyond32BitsInsteadOfAllocatingShort) {
    // Each of these wraps to a small or zero byte count in 32-bit arithmetic;
    // the 4-byte texel buffer would be read far past its end if accepted.
    const Bytes texels(4, 0);
    ci_palette palette = {};
    struct size_case {
        int32_t width, height;
    };
    // 32768 x 32769 at 4 bytes is 2^32 + 131072, which would wrap to 131072. -65536 x -65536 has a
    // positive product, so testing the product's sign would not be enough: each side has to be
    // checked.
    for (const size_case &c : {size_case{65536, 65536}, size_case{32768, 32769}, size_case{-1, 4},
                               size_case{4, -1}, size_case{-65536, -65536}}) {
        const std::string message = "Error invalid image size " + std::to_string(c.width) + " x " +
                                    std::to_string(c.height) + "\n";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rgba_ptr(texels_to_rgba(texels.data(), c.width, c.height, 16)));
        EXPECT_FALSE(rgba_ptr(ci8_to_rgba(texels.data(), &palette, c.width, c.height, 16)));
        // The RGBA and palette decoders share one wording, so the message appears twice.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + message);
    }
    // IA pixels are 2 bytes: 65536 x 32768 x 2 is 2^32, one past the limit.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ia_ptr(texels_to_ia(texels.data(), 65536, 32768, 1)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error invalid image size 65536 x 32768\n");
}

// Gives each test its own directory and a path to a texel file in it. The file does not exist
// until write_texels is called, and dir must stay declared before path, whose initialiser uses it.
class Loaders : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.file("texels.bin");

    // Ten bytes of 0xEE before the texels, so offsets are exercised.
    void write_texels(const Bytes &texels) {
        // The texels start at byte 10, which the loaders' messages print as 0xA.
        Bytes contents(10 + texels.size(), 0xEE);
        std::copy(texels.begin(), texels.end(), contents.begin() + 10);
        write_file(path, contents);
    }
};

// Loads the same eight bytes as RGBA16, RGBA32 and IA8, so the depth and the function called
// decide what they mean. A loader that ignored the offset would decode the 0xEE prefix.
TEST_F(Loaders, ReadAtTheOffsetAndDecode) {
    write_texels({0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3F, 0x08, 0x42});
    rgba_ptr rgba(load_rgba_texture(path.c_str(), 10, 2, 2, 16));
    ASSERT_TRUE(rgba);
    const rgba_pixel expected[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {8, 8, 8, 0}};
    EXPECT_EQ(rgba_bytes(rgba.get(), 4), rgba_bytes(expected, 4));

    rgba_ptr rgba32(load_rgba_texture(path.c_str(), 10, 2, 1, 32));
    ASSERT_TRUE(rgba32);
    const rgba_pixel expected32[2] = {{0xF8, 0x01, 0x07, 0xC1}, {0x00, 0x3F, 0x08, 0x42}};
    EXPECT_EQ(rgba_bytes(rgba32.get(), 2), rgba_bytes(expected32, 2));

    ia_ptr ia(load_ia_texture(path.c_str(), 10, 2, 1, 8));
    ASSERT_TRUE(ia);
    // 0xF8 is 15 and 8, giving 255 and 136; 0x01 is 0 and 1, giving 0 and 17.
    const ia_pixel expected_ia[2] = {{255, 136}, {0, 17}};
    EXPECT_EQ(ia_bytes(ia.get(), 2), ia_bytes(expected_ia, 2));
}

TEST_F(Loaders, ReadThePartlyFilledLastByteOfIa4AndIa1) {
    // 3 IA4 texels take 2 bytes, 9 IA1 texels too; the file ends right there.
    write_texels({0x5E, 0x3F});
    ::testing::internal::CaptureStderr();
    // Three texels of 4 bits are 12 bits and nine of 1 bit are 9, and both round up to 2 bytes.
    // Rounding down would lose the last texel, and reading more would fail at the end of the file.
    ia_ptr ia4(load_ia_texture(path.c_str(), 10, 3, 1, 4));
    ia_ptr ia1(load_ia_texture(path.c_str(), 10, 3, 3, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(ia4 && ia1);
    const ia_pixel expected4[3] = {{72, 255}, {252, 0}, {36, 255}};
    EXPECT_EQ(ia_bytes(ia4.get(), 3), ia_bytes(expected4, 3));
    EXPECT_EQ(ia1.get()[8].intensity, 0);  // bit 7 of 0x3F
    // Bit 6 of 0x5E, the second from the top, is set.
    EXPECT_EQ(ia1.get()[1].intensity, 255);

    // One texel more needs a third byte that is not there.
    ::testing::internal::CaptureStderr();
    // Five texels are 20 bits, so (20 + 7) / 8 = 3 bytes are asked for.
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), 10, 5, 1, 4)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error reading 0x3 bytes at 0xA from '" + path + "'\n");
}

// The file is 14 bytes long and each load wants 4. Offset 14 finds none and 13 finds one, while
// the others lie far beyond the end, where seeking still succeeds and the read reports the
// failure.
TEST_F(Loaders, ReportShortReadsAtOrPastTheEnd) {
    write_texels({1, 2, 3, 4});
    for (const int32_t offset : {14, 13, 100, 0x7FFFFFFF}) {
        char hex[16];
        // Upper-case hex without padding, as in the loader's own message.
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(offset));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rgba_ptr(load_rgba_texture(path.c_str(), offset, 2, 1, 16)));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error reading 0x4 bytes at 0x" + std::string(hex) + " from '" + path + "'\n");
    }
    // An empty image reads nothing, even past the end.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(rgba_ptr(load_rgba_texture(path.c_str(), 100, 0, 5, 16)));
    EXPECT_TRUE(ia_ptr(load_ia_texture(path.c_str(), 100, 5, 0, 1)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The offset is printed as unsigned 32 bits, so -1 shows as 0xFFFFFFFF and INT32_MIN as
// 0x80000000.
TEST_F(Loaders, ReportFailedSeeksWithTheOffsetInTwosComplement) {
    write_texels({1, 2, 3, 4});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rgba_ptr(load_rgba_texture(path.c_str(), -1, 1, 1, 16)));
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), INT32_MIN, 1, 1, 16)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error seeking to 0xFFFFFFFF in file '" + path + "'\n" +
                  "Error seeking to 0x80000000 in file '" + path + "'\n");
}

// A missing file and a missing directory both give null without a message, so a caller who wants
// to tell the user must do so.
TEST_F(Loaders, MissingFilesGiveNullSilently) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rgba_ptr(load_rgba_texture(dir.file("missing").c_str(), 0, 1, 1, 16)));
    EXPECT_FALSE(ia_ptr(load_ia_texture(dir.file("no/such/dir/file").c_str(), 0, 1, 1, 8)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Pins the order of the checks, which decides the message a caller sees when more than one thing
// is wrong.
TEST_F(Loaders, ReadBeforeTheDecoderRefusesTheDepth) {
    write_texels({1, 2, 3, 4});
    // Depth 2: 16 texels are 4 bytes, all there; the decoder then refuses.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), 10, 4, 4, 2)));
    // 2 x 2 texels at depth 8 are the 4 bytes present, so the read succeeds and texels_to_rgba is
    // what refuses.
    EXPECT_FALSE(rgba_ptr(load_rgba_texture(path.c_str(), 10, 2, 2, 8)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid depth 2\nError invalid depth 8\n");
    // 20 texels need 5 bytes: the short read comes first.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), 10, 5, 4, 2)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error reading 0x5 bytes at 0xA from '" + path + "'\n");
    // Depths no format has cannot size a read at all.
    ::testing::internal::CaptureStderr();
    // These two stop in read_texels, before the depth is used in any arithmetic. One is negative
    // and the other far above 32.
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), 10, 1, 1, -8)));
    EXPECT_FALSE(rgba_ptr(load_rgba_texture(path.c_str(), 10, 1, 1, 0x40000000)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid depth -8\nError invalid depth 1073741824\n");
}

// The size is refused before the read, so the message names the dimensions and not a short read.
// It appears once per load, as the decoder is never reached.
TEST_F(Loaders, RefuseSizesBeyond32Bits) {
    write_texels({1, 2, 3, 4});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rgba_ptr(load_rgba_texture(path.c_str(), 10, 65536, 65536, 16)));
    EXPECT_FALSE(ia_ptr(load_ia_texture(path.c_str(), 10, -2, 2, 16)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error invalid image size 65536 x 65536\nError invalid image size -2 x 2\n");
}

}  // namespace
