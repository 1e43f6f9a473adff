/*
 * Tests the reader that turns PNG files of many kinds into RGBA pixels, from a path and from
 * memory. Most images are built here: a deterministic hash gives the samples, pack lays them out
 * as the file stores them, and the expected pixels are worked out from the same samples, so that a
 * variant carries both a file and its answer. The failure tests damage a good file byte by byte or
 * build a bare header, and compare the whole error output as well as the returned size. Two death
 * tests repeat refusals in a child process with little address space, to show which allocations
 * the reader attempts.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"

namespace {

using rivtex::testing::make_png_chunk;
using rivtex::testing::parse_png_chunks;
using rivtex::testing::png_chunk;
using rivtex::testing::png_image_data;
using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using rivtex::testing::write_png_file;
using rivtex::testing::write_text;
using rivtex::texture_detail::decode_png_any_rgba;
using Bytes = std::vector<uint8_t>;

// The reader allocates its pixels with malloc, so they must go back through free, not delete.
struct pixel_free {
    void operator()(void *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, pixel_free>;

// Wide and high enough for all seven passes of an interlaced image, and
// rows that end in a partly filled byte at 1, 2 and 4 bits.
constexpr uint32_t kWidth = 11;
constexpr uint32_t kHeight = 9;
constexpr size_t kPixels = kWidth * kHeight;

// A sample of pixel (x, y), channel c, that varies over all three.
using sample_fn = std::function<uint32_t(uint32_t x, uint32_t y, int c)>;

// Rows of samples packed as a PNG file stores them: most significant bits
// first, 16-bit samples big-endian, each row ending on a byte.
Bytes pack(int channels, int bit_depth, const sample_fn &sample) {
    // bits collects samples from the right, and held counts the low bits not yet written. At most
    // 7 bits are held when a sample of up to 16 arrives, so 32 bits suffice; older bits above them
    // are cut off by the cast to a byte. Below 8 bits a sample must fit bit_depth, or it would
    // spill into its neighbours still held.
    Bytes bytes;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint32_t bits = 0, held = 0;
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                bits = bits << bit_depth | sample(x, y, c);
                held += bit_depth;
                while (held >= 8) {
                    held -= 8;
                    bytes.push_back(static_cast<uint8_t>(bits >> held));
                }
            }
        }
        // Pads the end of a row with zero bits. Of 11 one-bit samples, 8 fill the first byte and 3
        // are held; shifted left by 5, they become the top of the second.
        if (held > 0)
            bytes.push_back(static_cast<uint8_t>(bits << (8 - held)));
    }
    return bytes;
}

// The same arguments give the same value on every call, which lets the file's samples and the
// expected pixels be computed apart. Unsigned arithmetic wraps by definition, so the large
// products are fine.
uint32_t hash(uint32_t x, uint32_t y, int c) {
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (static_cast<uint32_t>(c) * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Goes row by row, left to right, the order in which pack asks for its samples.
std::vector<rgba_pixel> pixels_of(const std::function<rgba_pixel(uint32_t x, uint32_t y)> &pixel) {
    std::vector<rgba_pixel> pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
            pixels.push_back(pixel(x, y));
    }
    return pixels;
}

// Keeps the low 8 bits. The explicit cast also allows the result inside braces, where a plain
// uint32_t would be refused as a narrowing conversion.
uint8_t u8(uint32_t v) {
    return static_cast<uint8_t>(v);
}

// One image to write, the pixels the reader must make of it, and the name that a failed check
// prints.
struct variant {
    std::string name;
    png_image_data image;
    std::vector<rgba_pixel> expected;
};

// Leaves interlacing, palette and transparency unset; callers that want them set them on the
// returned image.
png_image_data image_of(int color_type, int bit_depth, int channels, const sample_fn &sample) {
    png_image_data image;
    image.width = kWidth;
    image.height = kHeight;
    image.color_type = color_type;
    image.bit_depth = bit_depth;
    image.samples = pack(channels, bit_depth, sample);
    return image;
}

std::vector<variant> gray_variants() {
    std::vector<variant> variants;
    for (const int depth : {1, 2, 4, 8, 16}) {
        // The largest sample of the depth, which stands for white: 3 at 2 bits, 65535 at 16.
        const uint32_t top = (1u << depth) - 1;
        const auto value = [top](uint32_t x, uint32_t y, int) { return hash(x, y, 0) % (top + 1); };
        variant v{"gray " + std::to_string(depth), image_of(PNG_COLOR_TYPE_GRAY, depth, 1, value),
                  pixels_of([&](uint32_t x, uint32_t y) {
                      // At 16 bits the reader keeps the high byte. Below that the sample is scaled
                      // so that top becomes 255, which divides evenly at 1, 2, 4 and 8 bits: a
                      // 4-bit 9 becomes 9 * 255 / 15 = 153.
                      const uint8_t g =
                          depth == 16 ? u8(value(x, y, 0) >> 8) : u8(value(x, y, 0) * 255 / top);
                      return rgba_pixel{g, g, g, 255};
                  })};
        variants.push_back(std::move(v));
    }
    // Gray 2 with one transparent level, interlaced.
    const auto level = [](uint32_t x, uint32_t y, int) { return hash(x, y, 0) % 4; };
    variant trns{"gray 2 with tRNS, interlaced", image_of(PNG_COLOR_TYPE_GRAY, 2, 1, level),
                 pixels_of([&](uint32_t x, uint32_t y) {
                     // The four levels become 0, 85, 170 and 255; level 2 comes out as gray 170
                     // with alpha 0.
                     const uint8_t g = u8(level(x, y, 0) * 85);
                     return rgba_pixel{g, g, g, u8(level(x, y, 0) == 2 ? 0 : 255)};
                 })};
    // Given in the file's own 2-bit samples, not as the 170 it is expanded to.
    trns.image.transparent_colour = {2};
    trns.image.interlace = PNG_INTERLACE_ADAM7;
    variants.push_back(std::move(trns));

    // Both depths draw on the same 16-bit hash values: a sample of 0xAB12 is stored whole and read
    // as 0xAB at 16 bits, and is stored and read as 0x12 at 8.
    for (const int depth : {8, 16}) {
        const auto sample = [](uint32_t x, uint32_t y, int c) { return hash(x, y, c) & 0xFFFF; };
        const int shift = depth == 16 ? 8 : 0;
        const uint32_t mask = depth == 16 ? 0xFFFF : 0xFF;
        variant v{"gray+alpha " + std::to_string(depth),
                  image_of(PNG_COLOR_TYPE_GRAY_ALPHA, depth, 2,
                           [&](uint32_t x, uint32_t y, int c) { return sample(x, y, c) & mask; }),
                  pixels_of([&](uint32_t x, uint32_t y) {
                      const uint8_t g = u8((sample(x, y, 0) & mask) >> shift);
                      return rgba_pixel{g, g, g, u8((sample(x, y, 1) & mask) >> shift)};
                  })};
        variants.push_back(std::move(v));
    }
    return variants;
}

std::vector<variant> colour_variants() {
    std::vector<variant> variants;
    const auto byte = [](uint32_t x, uint32_t y, int c) { return hash(x, y, c) & 0xFF; };
    const auto word = [](uint32_t x, uint32_t y, int c) { return hash(x, y, c) & 0xFFFF; };
    const auto rgba8 = [&](uint32_t x, uint32_t y) {
        return rgba_pixel{u8(byte(x, y, 0)), u8(byte(x, y, 1)), u8(byte(x, y, 2)),
                          u8(byte(x, y, 3))};
    };
    variants.push_back(
        {"RGBA 8", image_of(PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, byte), pixels_of(rgba8)});
    // The same samples and the same expected pixels as the case before, so a difference can only
    // come from the order of the passes.
    variant interlaced{"RGBA 8, interlaced", image_of(PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, byte),
                       pixels_of(rgba8)};
    interlaced.image.interlace = PNG_INTERLACE_ADAM7;
    variants.push_back(std::move(interlaced));
    variants.push_back({"RGBA 16", image_of(PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, word),
                        pixels_of([&](uint32_t x, uint32_t y) {
                            // All four channels are cut to their high byte without rounding:
                            // 0x12FF reads as 0x12. Alpha is treated like the colours.
                            return rgba_pixel{u8(word(x, y, 0) >> 8), u8(word(x, y, 1) >> 8),
                                              u8(word(x, y, 2) >> 8), u8(word(x, y, 3) >> 8)};
                        })});
    variants.push_back(
        {"RGB 8", image_of(PNG_COLOR_TYPE_RGB, 8, 3, byte), pixels_of([&](uint32_t x, uint32_t y) {
             return rgba_pixel{u8(byte(x, y, 0)), u8(byte(x, y, 1)), u8(byte(x, y, 2)), 255};
         })});
    variants.push_back({"RGB 16", image_of(PNG_COLOR_TYPE_RGB, 16, 3, word),
                        pixels_of([&](uint32_t x, uint32_t y) {
                            return rgba_pixel{u8(word(x, y, 0) >> 8), u8(word(x, y, 1) >> 8),
                                              u8(word(x, y, 2) >> 8), 255};
                        })});
    // Every third pixel is the transparent colour.
    const auto keyed = [&](uint32_t x, uint32_t y, int c) {
        // Setting the top bit keeps the other pixels at 128 or above in each channel, so none can
        // match the key 10, 11, 12 by chance and turn transparent.
        return (x + y) % 3 == 0 ? 10u + c : byte(x, y, c) | 0x80;
    };
    variant trns{"RGB 8 with tRNS", image_of(PNG_COLOR_TYPE_RGB, 8, 3, keyed),
                 pixels_of([&](uint32_t x, uint32_t y) {
                     return rgba_pixel{u8(keyed(x, y, 0)), u8(keyed(x, y, 1)), u8(keyed(x, y, 2)),
                                       u8((x + y) % 3 == 0 ? 0 : 255)};
                 })};
    trns.image.transparent_colour = {10, 11, 12};
    variants.push_back(std::move(trns));
    return variants;
}

// Palettes of chosen colours; with tRNS the first entries get their own
// alpha and the rest stay opaque.
std::vector<variant> palette_variants() {
    // The order of the cases matters: other tests take element 0 (8-bit, no alphas) and element 1
    // (8-bit, 100 alphas, not interlaced) by index.
    std::vector<variant> variants;
    struct palette_case {
        int depth;
        size_t alphas;
        bool interlaced;
    };
    for (const palette_case &c :
         {palette_case{8, 0, false}, palette_case{8, 100, false}, palette_case{4, 5, true},
          palette_case{1, 0, false}, palette_case{2, 4, false}}) {
        const uint32_t entries = 1u << c.depth;
        Bytes palette, alphas;
        for (uint32_t n = 0; n < entries; ++n) {
            for (int k = 0; k < 3; ++k)
                palette.push_back(u8(hash(n, 99, k)));
        }
        for (size_t n = 0; n < c.alphas; ++n)
            alphas.push_back(u8(hash(static_cast<uint32_t>(n), 7, 3)));
        // The remainder keeps each index inside the palette, so the lookups below and in the
        // reader stay in range.
        const auto index = [entries](uint32_t x, uint32_t y, int) {
            return hash(x, y, 5) % entries;
        };
        variant v{"palette " + std::to_string(c.depth) + ", " + std::to_string(c.alphas) +
                      " alphas" + (c.interlaced ? ", interlaced" : ""),
                  image_of(PNG_COLOR_TYPE_PALETTE, c.depth, 1, index),
                  pixels_of([&](uint32_t x, uint32_t y) {
                      const uint32_t n = index(x, y, 0);
                      // An entry past the end of the alpha list is opaque. In the 4-bit case,
                      // entries 0 to 4 have their own alpha and 5 to 15 get 255.
                      return rgba_pixel{palette[3 * n], palette[3 * n + 1], palette[3 * n + 2],
                                        n < alphas.size() ? alphas[n] : u8(255)};
                  })};
        v.image.palette = palette;
        v.image.palette_alpha = alphas;
        v.image.interlace = c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
        variants.push_back(std::move(v));
    }
    return variants;
}

// Turns pixels into plain bytes, so that the checks can compare them without an operator== for
// rgba_pixel and print the bytes that differ.
Bytes bytes_of(const rgba_pixel *pixels, size_t count) {
    const auto *p = reinterpret_cast<const uint8_t *>(pixels);
    return Bytes(p, p + count * sizeof(rgba_pixel));
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. dir must stay
// declared before path, which is initialised from it.
class PngAnyFiles : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.file("image.png");
};

TEST_F(PngAnyFiles, EveryColourTypeAndDepthReadsAsItsRgbaPixels) {
    std::vector<variant> variants = gray_variants();
    // more is a copy because the elements of a braced list are const; only from a copy can the
    // variants be moved out.
    for (std::vector<variant> more : {colour_variants(), palette_variants()}) {
        for (variant &v : more)
            variants.push_back(std::move(v));
    }
    for (const variant &v : variants) {
        ASSERT_TRUE(write_png_file(path, v.image)) << v.name;
        // No image has these sizes, so the checks below show that the reader set both.
        int32_t width = -1, height = -1;
        ::testing::internal::CaptureStderr();
        rgba_ptr pixels(load_png_any_rgba(path.c_str(), &width, &height));
        // A good file must be read in silence, which also shows that no libpng warning gets
        // through.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << v.name;
        ASSERT_TRUE(pixels) << v.name;
        EXPECT_EQ(width, static_cast<int32_t>(kWidth)) << v.name;
        EXPECT_EQ(height, static_cast<int32_t>(kHeight)) << v.name;
        EXPECT_EQ(bytes_of(pixels.get(), kPixels), bytes_of(v.expected.data(), kPixels)) << v.name;

        // The same bytes in memory read the same.
        const Bytes file = read_file(path);
        // Called without the last argument, so 16-bit files are compared under its default, as
        // they are for the path above.
        rgba_ptr again(
            decode_png_any_rgba(file.data(), file.size(), "memory", UINT32_MAX, &width, &height));
        ASSERT_TRUE(again) << v.name;
        EXPECT_EQ(bytes_of(again.get(), kPixels), bytes_of(v.expected.data(), kPixels)) << v.name;
    }
}

TEST_F(PngAnyFiles, ReadsWhatTheWritersWrite) {
    std::vector<rgba_pixel> pixels(3 * 2);
    // k runs from 0 to 5, so each product stays below 256. Pixel 0 is (0, 255, 0, 0): its green
    // must survive although it is fully transparent.
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = rgba_pixel{u8(k * 40), u8(255 - k), u8(k * k), u8(k * 50)};
    ASSERT_EQ(save_rgba_png(pixels.data(), 3, 2, path.c_str()), 0);
    int32_t width = 0, height = 0;
    rgba_ptr read(load_png_any_rgba(path.c_str(), &width, &height));
    ASSERT_TRUE(read);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(bytes_of(read.get(), 6), bytes_of(pixels.data(), 6));

    // The second pixel is white with alpha 0; it too must come back with its colour, spread over
    // red, green and blue.
    const ia_pixel gray[2] = {{7, 200}, {255, 0}};
    ASSERT_EQ(save_ia_png(gray, 2, 1, path.c_str()), 0);
    read.reset(load_png_any_rgba(path.c_str(), &width, &height));
    ASSERT_TRUE(read);
    const rgba_pixel expected[2] = {{7, 7, 7, 200}, {255, 255, 255, 0}};
    EXPECT_EQ(bytes_of(read.get(), 2), bytes_of(expected, 2));
}

// A file of the header, the start of the image data and the end: the reader
// must decide on the size before it reads any image data.
Bytes header_only_png(uint32_t width, uint32_t height) {
    // The eight signature bytes. The sides are full 32-bit values, so that a test can also ask for
    // one the format does not allow.
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (const uint32_t v : {width, height}) {
        // The header stores its numbers with the most significant byte first.
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(u8(v >> shift));
    }
    // Bit depth 8 and the colour type, then zeros for compression, filter and interlace method. At
    // 8-bit RGBA a pixel takes 4 bytes both in the file and in the result.
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});
    for (const Bytes &chunk : {make_png_chunk("IHDR", ihdr), make_png_chunk("IDAT", {0x78, 0x9C}),
                               make_png_chunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// Exactly one line, naming the file, and the dimensions 0 x 0.
void expect_refused(const std::string &path, const std::string &message, const char *what) {
    // Neither starts at 0, so a 0 afterwards proves that the reader wrote it.
    int32_t width = 77, height = 88;
    ::testing::internal::CaptureStderr();
    rgba_ptr pixels(load_png_any_rgba(path.c_str(), &width, &height));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pixels) << what;
    EXPECT_EQ(width, 0) << what;
    EXPECT_EQ(height, 0) << what;
    // Comparing the whole output, not a part of it, also catches a second line or one printed by
    // libpng itself.
    EXPECT_EQ(err, path + ": " + message + "\n") << what;
}

TEST_F(PngAnyFiles, FailuresPrintOneLineNamingTheFileAndReturn) {
    png_image_data image = palette_variants()[1].image;
    ASSERT_TRUE(write_png_file(path, image));
    const Bytes good = read_file(path);
    const std::vector<png_chunk> chunks = parse_png_chunks(good);
    size_t idat = 0;
    // Needs no bound, since a file written with an image has an IDAT chunk.
    while (chunks[idat].type != "IDAT")
        ++idat;
    // A chunk starts with 4 bytes of length and 4 of type; its data follow, and then the 4 bytes
    // of CRC.
    const size_t idat_data = chunks[idat].offset + 8;
    const size_t idat_crc = idat_data + chunks[idat].data.size();

    struct damage_case {
        const char *what;
        Bytes contents;
        std::string message;
    };
    Bytes bad_idat_crc = good;
    bad_idat_crc[idat_crc] ^= 0x55;
    Bytes bad_ihdr_crc = good;
    // 8 bytes of signature, 8 of chunk length and type and 13 of header data put the first byte of
    // the header's CRC at offset 29.
    bad_ihdr_crc[8 + 8 + 13] ^= 0x01;
    Bytes bad_data = good;
    // The first two bytes, the zlib header, stay valid so that inflating begins. The next byte
    // then has all its low bits set, which asks for block type 3, a type that deflate reserves;
    // the read fails there, before the CRC is reached.
    for (size_t i = idat_data + 2; i < idat_crc; ++i)
        bad_data[i] = 0xFF;
    // The messages follow the order of the reader's checks. Cutting 12 bytes removes exactly the
    // empty IEND chunk, so the pixels are complete and it is png_read_end that fails. A side of
    // 0x40000000 needs 4,294,967,296 bytes, one more than the limit of UINT32_MAX, and is refused
    // by the byte limit; 0x80000000 does not fit the 31 bits the format allows, and libpng refuses
    // it while reading the header.
    const damage_case cases[] = {
        {"empty", {}, "not a PNG file"},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
         "not a PNG file"},
        {"seven signature bytes", Bytes(good.begin(), good.begin() + 7), "not a PNG file"},
        {"signature only", Bytes(good.begin(), good.begin() + 8),
         "damaged PNG file (file ends early)"},
        {"cut in the image data", Bytes(good.begin(), good.begin() + idat_data + 20),
         "damaged PNG file (file ends early)"},
        {"cut before the end chunk", Bytes(good.begin(), good.end() - 12),
         "damaged PNG file (file ends early)"},
        {"damaged image data CRC", bad_idat_crc, "damaged PNG file (IDAT: CRC error)"},
        {"damaged header CRC", bad_ihdr_crc, "damaged PNG file (IHDR: CRC error)"},
        {"garbage image data", bad_data, "damaged PNG file (IDAT: invalid block type)"},
        {"pixel bytes beyond 32 bits", header_only_png(40000, 40000),
         "image too large (40000 x 40000)"},
        {"a side beyond libpng's default limit", header_only_png(0x40000000, 1),
         "image too large (1073741824 x 1)"},
        {"a side beyond the format's limit", header_only_png(0x80000000, 1),
         "damaged PNG file (PNG unsigned integer out of range)"},
    };
    for (const damage_case &c : cases) {
        write_file(path, c.contents);
        expect_refused(path, c.message, c.what);
        EXPECT_EQ(read_file(path), c.contents) << "the file is never changed";
    }

    // The public reader passes no absent flag, so a missing file is reported like other failures
    // to open.
    expect_refused(dir.file("missing.png"), "cannot be opened (No such file or directory)",
                   "missing");
    // Elsewhere than on Windows a directory can be opened for reading, and only the first read
    // fails; hence the two messages.
    expect_refused(dir.path().string(),
                   rivtex::testing::kOnWindows ? "cannot be opened (Permission denied)"
                                               : "cannot be read (Is a directory)",
                   "a directory");
}

TEST(PngAnyMemory, RefusesImagesAboveTheByteLimit) {
    TempDir dir;
    const std::string path = dir.file("image.png");
    ASSERT_TRUE(write_png_file(path, palette_variants()[0].image));
    const Bytes file = read_file(path);
    // The limit counts the RGBA result, 99 pixels * 4 = 396 bytes, although the palette file holds
    // one byte per pixel.
    const uint32_t bytes = kPixels * 4;
    int32_t width = 0, height = 0;
    rgba_ptr fits(
        decode_png_any_rgba(file.data(), file.size(), "in memory", bytes, &width, &height));
    EXPECT_TRUE(fits);
    EXPECT_EQ(width, static_cast<int32_t>(kWidth));
    ::testing::internal::CaptureStderr();
    // The limit itself is allowed and one byte less is not, which pins the comparison to "greater
    // than". width and height still hold 11 and 9 from the read above, so the zeros below must
    // come from the refusal.
    rgba_ptr refused(
        decode_png_any_rgba(file.data(), file.size(), "in memory", bytes - 1, &width, &height));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "in memory: image too large (11 x 9)\n");
    EXPECT_FALSE(refused);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

// For the import, a 16-bit sample's own colour comes from all 16 bits, in
// gray, gray+alpha (interlaced), RGB (its tRNS colour transparent) and RGBA
// files; the public reader strips to the high byte.
TEST(PngAnyWide, SixteenBitSamplesKeepTheirCodesForTheImport) {
    // Pairs around the borders between two codes. 32639 and 32640 are 0x7F7F and 0x7F80: they
    // share the high byte 0x7F but belong to codes 15 and 16, which a reader that strips first
    // could not tell apart. 1028 and 1029 differ in the same way, in their low byte alone.
    const struct {
        uint16_t sample;
        uint8_t code;
    } codes[] = {{0, 0},      {1028, 0}, {1029, 1},   {32639, 15},
                 {32640, 16}, {2055, 1}, {65535, 31}, {65279, 31}};
    for (const auto &c : codes)
        EXPECT_EQ(rivtex::texture_detail::nearest_5_bit_of_16(c.sample), c.code) << c.sample;

    TempDir dir;
    const uint16_t values[4] = {1029, 32639, 32640, 65279};
    const struct {
        int color_type;
        int channels;
        int interlace;
    } kinds[] = {{PNG_COLOR_TYPE_GRAY, 1, 0},
                 {PNG_COLOR_TYPE_GRAY_ALPHA, 2, 1},
                 {PNG_COLOR_TYPE_RGB, 3, 0},
                 {PNG_COLOR_TYPE_RGBA, 4, 0}};
    for (const auto &kind : kinds) {
        png_image_data image;
        image.width = 4;
        image.height = 2;
        image.color_type = kind.color_type;
        image.bit_depth = 16;
        image.interlace = kind.interlace;
        // Pixel k takes value (k + c) % 4 for its colour channel c, so neighbouring channels
        // differ and a swap of two would show.
        for (uint32_t k = 0; k < 8; ++k) {
            for (int c = 0; c < kind.channels; ++c) {
                const bool alpha =
                    (kind.channels == 2 || kind.channels == 4) && c == kind.channels - 1;
                // The first row has alpha 0x7FFF and the second 0x8000. The reader takes the high
                // byte of alpha in both modes, giving 127 and 128, with no search for a nearest
                // code.
                const uint16_t v = alpha ? (k < 4 ? 32767 : 32768) : values[(k + c) % 4];
                image.samples.insert(image.samples.end(),
                                     {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            }
        }
        // The colour of pixels 3 and 7: for k = 3 the channels take values 3, 0 and 1. It is given
        // as full 16-bit samples, as the file stores them.
        if (kind.color_type == PNG_COLOR_TYPE_RGB)
            image.transparent_colour = {values[3], values[0], values[1]};
        const std::string path = dir.file("wide.png");
        ASSERT_TRUE(write_png_file(path, image));
        int32_t width = 0, height = 0;
        // The same file is read in both modes, so a difference between own and stripped comes from
        // wide_samples alone.
        rgba_ptr own(rivtex::texture_detail::load_png_any_rgba_if_present(
            path.c_str(), nullptr, &width, &height,
            rivtex::texture_detail::wide_samples::own_colour));
        rgba_ptr stripped(load_png_any_rgba(path.c_str(), &width, &height));
        ASSERT_TRUE(own && stripped);
        for (uint32_t k = 0; k < 8; ++k) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(own.get() + k);
            const uint8_t *q = reinterpret_cast<const uint8_t *>(stripped.get() + k);
            for (int c = 0; c < 3; ++c) {
                // In the gray kinds all three colour channels repeat the one gray sample, so c
                // does not count there.
                const uint16_t v = values[(k + (kind.channels >= 3 ? c : 0)) % 4];
                EXPECT_EQ(
                    p[c],
                    rivtex::texture_detail::kScale5To8[rivtex::texture_detail::nearest_5_bit_of_16(
                        v)])
                    << kind.color_type << " pixel " << k;
                // Here 32639 and 32640 both become 127.
                EXPECT_EQ(q[c], v >> 8);
            }
            // Kinds with alpha give 127 in the first row and 128 in the second; RGB gives 0 where
            // the pixel matches the transparent colour; the rest is opaque.
            const uint8_t alpha = kind.channels == 2 || kind.channels == 4 ? (k < 4 ? 127 : 128)
                                  : kind.color_type == PNG_COLOR_TYPE_RGB && k % 4 == 3 ? 0
                                                                                        : 255;
            EXPECT_EQ(p[3], alpha) << kind.color_type << " pixel " << k;
            EXPECT_EQ(q[3], alpha);
        }
    }
}

// In a child limited to 1 GiB of address space, the reader refuses the file
// with the one line "PATH: " and the pattern, no pixels and a 0 x 0 size.
void expect_refused_in_1gib([[maybe_unused]] const std::string &path,
                            [[maybe_unused]] const std::string &pattern) {
#ifdef RIVTEX_UNDER_ASAN
    // GTEST_SKIP returns from this helper only, not from the test, so the tests call the helper as
    // their last step.
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    if (rivtex::testing::kOnWindows)
        GTEST_SKIP() << rivtex::testing::kNoMemoryLimit;
    // The statement runs in a child process, so the limit does not touch the tests that follow.
    // The exit code carries the checks on the result back to the parent, and the anchors at both
    // ends demand that the line be the only output. pattern is a regular expression: the caller
    // must escape its parentheses.
    EXPECT_EXIT(
        {
            rivtex::testing::limit_address_space_to_1gib();
            int32_t width = 77;
            int32_t height = 88;
            rgba_pixel *pixels = load_png_any_rgba(path.c_str(), &width, &height);
            std::_Exit(!pixels && width == 0 && height == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^" + path + ": " + pattern + "\n$");
#endif
}

// Ancillary chunks are passed over whatever they hold or claim to hold. The
// claim matters most: a chunk header of a few bytes declaring 2 GB must not
// make the reader ask for 2 GB (in an address space of 1 GiB the read would
// end as "cannot allocate" instead of with the damage it is).
class PngAnyAncillary : public PngAnyFiles {
  protected:
    // The 8-bit palette image with 100 alphas, so PLTE and tRNS are at stake too: skipping too
    // much would change its pixels.
    variant image = palette_variants()[1];
    Bytes good;
    std::vector<png_chunk> chunks;
    void SetUp() override {
        ASSERT_TRUE(write_png_file(path, image.image));
        good = read_file(path);
        chunks = parse_png_chunks(good);
        // after_header takes its header data from chunks[0].
        ASSERT_EQ(chunks[0].type, "IHDR");
    }
    // The signature and IHDR, then more.
    Bytes after_header(const Bytes &more) const {
        Bytes file(good.begin(), good.begin() + 8);
        const Bytes ihdr = make_png_chunk("IHDR", chunks[0].data);
        file.insert(file.end(), ihdr.begin(), ihdr.end());
        file.insert(file.end(), more.begin(), more.end());
        return file;
    }
    // The first four bytes are the chunk's length, 0x7A005030 or about 2 GB. Three bytes of data
    // follow and the file ends, after 44 bytes in all.
    Bytes claiming_2gb() const {
        return after_header({0x7A, 0x00, 0x50, 0x30, 's', 'P', 'L', 'T', 0xBC, 0x60, 0xE0});
    }
};

TEST_F(PngAnyAncillary, AreSkippedWhateverTheyHold) {
    Bytes extra;
    // Joined from parts because a zero byte separates keyword and text; a single literal would end
    // there when made into a string.
    const std::string text = std::string("Comment") + '\0' + "edited";
    for (const Bytes &chunk :
         {make_png_chunk("tEXt", Bytes(text.begin(), text.end())),
          make_png_chunk("sPLT", Bytes(40, 0xEE)), make_png_chunk("gAMA", {1, 2, 3}),
          make_png_chunk("iCCP", Bytes(25, 0x11)), make_png_chunk("zzZz", Bytes(7, 0))})
        extra.insert(extra.end(), chunk.begin(), chunk.end());
    // The odd chunks go between the header and the rest of the good file, which is copied from its
    // second chunk on, so that the reader meets them before the palette and the image data.
    Bytes file = after_header(extra);
    file.insert(file.end(), good.begin() + static_cast<std::ptrdiff_t>(chunks[1].offset),
                good.end());
    write_file(path, file);
    int32_t width = 0, height = 0;
    ::testing::internal::CaptureStderr();
    rgba_ptr pixels(load_png_any_rgba(path.c_str(), &width, &height));
    // Even chunks with contents of the wrong size leave no warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(pixels);
    EXPECT_EQ(bytes_of(pixels.get(), kPixels), bytes_of(image.expected.data(), kPixels));

    write_file(path, claiming_2gb());
    expect_refused(path, "damaged PNG file (file ends early)", "a chunk claiming 2 GB");
}

using PngAnyAncillaryDeathTest = PngAnyAncillary;

// The suite's name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
TEST_F(PngAnyAncillaryDeathTest, AChunkClaiming2GbIsNotAllocated) {
    write_file(path, claiming_2gb());
    expect_refused_in_1gib(path, "damaged PNG file \\(file ends early\\)");
}

// 30000 * 30000 * 4 = 3,600,000,000 bytes stay below UINT32_MAX, so the file passes the byte limit
// and the failure comes from malloc in the limited child.
TEST(PngAnyDeathTest, AnImageThatCannotBeAllocatedIsRefusedAndTheProgramGoesOn) {
    TempDir dir;
    const std::string path = dir.file("big.png");
    write_file(path, header_only_png(30000, 30000));
    expect_refused_in_1gib(path, "cannot allocate 3600000000 bytes");
}

}  // namespace
