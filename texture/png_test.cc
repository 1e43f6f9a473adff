/*
 * Saves generated pixels as PNG files, loads them back, and checks both directions against a
 * separate reader and a chunk parser that work on the file itself. Fixture-based tests get their
 * own temporary directory, and most reuse one path in it, so a later save overwrites an earlier
 * one. Failure tests check the return value, the width and height outputs, the text on stderr and
 * what is left on disk. Stderr capture is global to the process and cannot be nested, so each
 * capture has to be collected before the next one starts.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"

namespace {

using rivtex::testing::be32;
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

// Pixels returned by the loaders are released with std::free, so the smart pointers need this
// deleter instead of the default delete.
struct pixel_free {
    void operator()(void *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, pixel_free>;
using ia_ptr = std::unique_ptr<ia_pixel, pixel_free>;

// Bytes that vary from pixel to pixel and channel to channel, and compress
// poorly, so the image data spans many bytes.
Bytes noise(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (uint8_t &b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on any platform.
        // Seed 1 becomes 1103527590, or 0x41C67EA6, and bits 16 to 23 yield 0xC6. The low bits of
        // such a generator repeat after short periods, which is why the byte is taken from higher
        // up.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

std::vector<rgba_pixel> rgba_image(int width, int height, uint32_t seed = 1) {
    // The cast widens before multiplying, so the product is not computed in int. The factor 4 has
    // to match sizeof(rgba_pixel), because the memcpy below copies this many bytes into the pixel
    // array.
    const Bytes bytes = noise(static_cast<size_t>(width) * height * 4, seed);
    std::vector<rgba_pixel> pixels(static_cast<size_t>(width) * height);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

std::vector<ia_pixel> ia_image(int width, int height, uint32_t seed = 2) {
    // Two bytes per pixel, intensity and alpha. The same size match with ia_pixel is needed here
    // for the memcpy to fill the array exactly.
    const Bytes bytes = noise(static_cast<size_t>(width) * height * 2, seed);
    std::vector<ia_pixel> pixels(static_cast<size_t>(width) * height);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

// Flattens pixels so that images compare as plain byte vectors, with no need for an equality
// operator on the pixel types. The count is in pixels, not bytes: 15 rgba_pixel values give 60
// bytes.
template <typename Pixel>
Bytes bytes_of(const Pixel *pixels, size_t count) {
    const auto *p = reinterpret_cast<const uint8_t *>(pixels);
    return Bytes(p, p + count * sizeof(Pixel));
}

// Only libpng's own lines: the writers print nothing of their own.
bool only_library_lines(const std::string &err) {
    std::istringstream lines(err);
    std::string line;
    // Stays false for empty output, so a failure that printed nothing does not pass as a library
    // message.
    bool any = false;
    while (std::getline(lines, line)) {
        // With a start position of 0, rfind can match only at the beginning of the line, which
        // makes this a prefix test.
        if (line.rfind("libpng ", 0) != 0)
            return false;
        any = true;
    }
    return any;
}

// Members are initialized in declaration order, so dir has to stay above path, whose initializer
// calls it.
class PngFiles : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir.file("image.png");
};

struct size_case {
    int width, height;
};

TEST_F(PngFiles, RgbaRoundTripsThroughLibpngAndTheReader) {
    // The 3 x 2 case is not square, so swapped dimensions or a wrong row stride would show up; 1 x
    // 1 is the smallest valid image.
    for (const size_case &c : {size_case{1, 1}, size_case{64, 64}, size_case{3, 2}}) {
        const std::vector<rgba_pixel> pixels = rgba_image(c.width, c.height);
        const Bytes expected = bytes_of(pixels.data(), pixels.size());
        ASSERT_EQ(save_rgba_png(pixels.data(), c.width, c.height, path.c_str()), 0);

        // Checks the file without the loader under test. Otherwise a mistake made the same way in
        // saving and loading would cancel out.
        png_image_data read;
        ASSERT_TRUE(read_png_file(path, &read));
        EXPECT_EQ(read.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(read.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(read.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(read.bit_depth, 8);
        EXPECT_EQ(read.interlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(read.samples, expected) << c.width << " x " << c.height;

        // No valid image has a dimension of -1, so the checks below prove that the loader stored
        // both values.
        int32_t width = -1, height = -1;
        rgba_ptr loaded(load_png_rgba(path.c_str(), &width, &height));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(bytes_of(loaded.get(), pixels.size()), expected);
    }
}

// Same scheme as the RGBA test with two-byte pixels. The color type check matters because a file
// silently widened to RGBA could still load back to equal gray values.
TEST_F(PngFiles, GrayAlphaRoundTripsThroughLibpngAndTheReader) {
    for (const size_case &c : {size_case{1, 1}, size_case{64, 64}, size_case{3, 2}}) {
        const std::vector<ia_pixel> pixels = ia_image(c.width, c.height);
        const Bytes expected = bytes_of(pixels.data(), pixels.size());
        ASSERT_EQ(save_ia_png(pixels.data(), c.width, c.height, path.c_str()), 0);

        png_image_data read;
        ASSERT_TRUE(read_png_file(path, &read));
        EXPECT_EQ(read.color_type, PNG_COLOR_TYPE_GRAY_ALPHA);
        EXPECT_EQ(read.bit_depth, 8);
        EXPECT_EQ(read.samples, expected) << c.width << " x " << c.height;

        int32_t width = -1, height = -1;
        ia_ptr loaded(load_png_ia(path.c_str(), &width, &height));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(bytes_of(loaded.get(), pixels.size()), expected);
    }
}

TEST_F(PngFiles, WrittenFilesHoldOnlyHeaderImageDataAndEnd) {
    const std::vector<rgba_pixel> rgba = rgba_image(64, 64);
    const std::vector<ia_pixel> ia = ia_image(64, 64);
    struct writer_case {
        // Written as the numbers stored in the file, 6 for RGBA and 4 for gray with alpha, since
        // they are compared with the raw header byte.
        int color_type;
        // A plain function pointer works because the lambdas below capture nothing. Both take both
        // images and ignore the one they don't need, so that one loop can drive either writer.
        int32_t (*save)(const std::vector<rgba_pixel> &, const std::vector<ia_pixel> &,
                        const char *);
    };
    const writer_case cases[] = {
        {6, [](const auto &r, const auto &,
               const char *p) { return save_rgba_png(r.data(), 64, 64, p); }},
        {4, [](const auto &, const auto &i,
               const char *p) { return save_ia_png(i.data(), 64, 64, p); }},
    };
    for (const writer_case &c : cases) {
        ASSERT_EQ(c.save(rgba, ia, path.c_str()), 0);
        const std::vector<png_chunk> chunks = parse_png_chunks(read_file(path));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        // Writing i + 1 < size() leaves out the last chunk without subtracting from an unsigned
        // size. The image data may be split over several IDAT chunks, so their number is not
        // fixed.
        for (size_t i = 1; i + 1 < chunks.size(); ++i)
            EXPECT_EQ(chunks[i].type, "IDAT");

        const Bytes &ihdr = chunks.front().data;
        // IHDR data is two big-endian 32-bit numbers, width and height, followed by five
        // single-byte fields: 4 + 4 + 5 = 13. The assertion also guards the fixed indexes used
        // below.
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(be32(&ihdr[0]), 64u);
        EXPECT_EQ(be32(&ihdr[4]), 64u);
        EXPECT_EQ(ihdr[8], 8) << "bit depth";
        EXPECT_EQ(ihdr[9], c.color_type);
        EXPECT_EQ(ihdr[10], 0) << "compression";
        EXPECT_EQ(ihdr[11], 0) << "filter";
        EXPECT_EQ(ihdr[12], 0) << "interlace";
        // Nothing after IEND.
        EXPECT_EQ(chunks.back().offset + 12, read_file(path).size());
    }
}

TEST_F(PngFiles, WritingTwiceReplacesTheFile) {
    const std::vector<rgba_pixel> big = rgba_image(64, 64);
    ASSERT_EQ(save_rgba_png(big.data(), 64, 64, path.c_str()), 0);
    // The second image is far smaller than the first, so bytes left over from the 64 x 64 file
    // would trail behind the new end chunk.
    const rgba_pixel one = {1, 2, 3, 4};
    ASSERT_EQ(save_rgba_png(&one, 1, 1, path.c_str()), 0);
    png_image_data read;
    ASSERT_TRUE(read_png_file(path, &read));
    EXPECT_EQ(read.width, 1u);
    EXPECT_EQ(read.samples, (Bytes{1, 2, 3, 4}));
    // A chunk starts with a 4-byte length and a 4-byte type and ends with a 4-byte CRC. IEND
    // carries no data, so the file has to end 12 bytes after its offset.
    EXPECT_EQ(parse_png_chunks(read_file(path)).back().offset + 12, read_file(path).size());
}

TEST_F(PngFiles, BadDimensionsFailThroughTheLibraryLeavingAnEmptyFile) {
    const rgba_pixel pixel = {1, 2, 3, 4};
    const ia_pixel ia = {1, 2};
    // Negative values reach libpng as huge unsigned ones, -1 as 4294967295, and 2000000 exceeds
    // its default width limit of 1000000. One pixel is enough as input because png_set_IHDR jumps
    // out before the row pointers are built.
    for (const size_case &c : {size_case{0, 1}, size_case{1, 0}, size_case{0, 0}, size_case{-1, 1},
                               size_case{1, -5}, size_case{2000000, 1}}) {
        for (const bool rgba : {true, false}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(rgba ? save_rgba_png(&pixel, c.width, c.height, path.c_str())
                           : save_ia_png(&ia, c.width, c.height, path.c_str()),
                      -1)
                << c.width << " x " << c.height;
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(only_library_lines(err)) << err;
            ASSERT_TRUE(std::filesystem::exists(path));
            // Opening with "wb" creates or truncates the file before the dimensions are checked,
            // and the stream is handed to libpng only after they pass. Hence the file exists but
            // holds nothing.
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
        }
    }
}

TEST_F(PngFiles, ImagesBeyond32BitsAreRefusedWithoutReadingThePixels) {
    // 40000 x 40000 is within the library's limits, but 6.4e9 pixel bytes
    // would be read from this one-pixel array.
    const rgba_pixel pixel = {1, 2, 3, 4};
    ::testing::internal::CaptureStderr();
    // A row takes 40000 * 4 = 160000 bytes, and 40000 rows exceed UINT32_MAX, 4294967295. Each
    // side alone is below the library's limit, so it is the writer's own size check that refuses,
    // before it allocates the row table.
    EXPECT_EQ(save_rgba_png(&pixel, 40000, 40000, path.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error invalid image size 40000 x 40000\n");
}

TEST_F(PngFiles, UnopenablePathsFailSilentlyAndCreateNothing) {
    const rgba_pixel pixel = {1, 2, 3, 4};
    const ia_pixel ia = {1, 2};
    const std::string missing = dir.file("no/such/dir/image.png");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save_rgba_png(&pixel, 1, 1, missing.c_str()), -1);
    EXPECT_EQ(save_ia_png(&ia, 1, 1, missing.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Looks at the topmost missing directory, so creating even part of the path would be noticed.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(PngFiles, AFileThatCannotBeCompletedIsNoSuccess) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // The whole file fits the stream's buffer: only the close can fail.
    const rgba_pixel pixel = {1, 2, 3, 4};
    ::testing::internal::CaptureStderr();
    // Opening /dev/full works, but data written to it fails with a no-space error. The PNG calls
    // succeed into the buffer, fclose then reports the failure, and save_png needs both to return
    // 0.
    EXPECT_EQ(save_rgba_png(&pixel, 1, 1, "/dev/full"), -1);
    ::testing::internal::GetCapturedStderr();
}

TEST(PngLibraryVersion, IsTheHeadersVersion) {
    EXPECT_STREQ(png_library_version(), PNG_LIBPNG_VER_STRING);
    // Ties the tests to the libpng 1.6 series; building against another series fails here.
    EXPECT_EQ(std::string(png_library_version()).rfind("1.6.", 0), 0u);
    // Compares pointers, not text: repeated calls return the same static string, which callers
    // must not free.
    EXPECT_EQ(png_library_version(), png_library_version());
}

TEST_F(PngFiles, ReaderConvertsBetweenGrayAlphaAndRgba) {
    const std::vector<ia_pixel> gray = {{0, 255}, {100, 7}, {255, 0}};
    ASSERT_EQ(save_ia_png(gray.data(), 3, 1, path.c_str()), 0);
    int32_t width = 0, height = 0;
    rgba_ptr rgba(load_png_rgba(path.c_str(), &width, &height));
    ASSERT_TRUE(rgba);
    // Gray widens by copying the intensity into red, green and blue, while alpha is carried over
    // unchanged, even when it is 0.
    const rgba_pixel expected[3] = {{0, 0, 0, 255}, {100, 100, 100, 7}, {255, 255, 255, 0}};
    EXPECT_EQ(bytes_of(rgba.get(), 3), bytes_of(expected, 3));

    // Many pixels, one warning.
    std::vector<rgba_pixel> colour(64 * 64, rgba_pixel{10, 20, 31, 200});
    // Chosen to show truncation: (255 + 255 + 254) / 3 is 254.67 and becomes 254. The fill color
    // gives (10 + 20 + 31) / 3 = 20.33, so 20. Zero alpha does not affect the average.
    colour[1] = {255, 255, 254, 0};
    ASSERT_EQ(save_rgba_png(colour.data(), 64, 64, path.c_str()), 0);
    ::testing::internal::CaptureStderr();
    ia_ptr ia(load_png_ia(path.c_str(), &width, &height));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: averaging RGBA PNG to create gray IA\n");
    ASSERT_TRUE(ia);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(ia.get()[0].intensity, 20);
    EXPECT_EQ(ia.get()[0].alpha, 200);
    EXPECT_EQ(ia.get()[1].intensity, 254);
    EXPECT_EQ(ia.get()[1].alpha, 0);
    // Index 4095 is the last of the 64 * 64 pixels, so the conversion has to cover the whole
    // image.
    EXPECT_EQ(ia.get()[4095].intensity, 20);
}

TEST_F(PngFiles, InterlacedFilesReadLikeTheirPlainTwins) {
    for (const int color_type : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA}) {
        const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
        png_image_data image;
        // Neither 37 nor 21 is a multiple of 8, the size of the Adam7 pattern, so the interlace
        // passes end in partial blocks at the right and bottom edges.
        image.width = 37;
        image.height = 21;
        image.color_type = color_type;
        image.samples = noise(37 * 21 * channels, 9);
        const std::string plain = dir.file("plain.png");
        const std::string interlaced = dir.file("interlaced.png");
        ASSERT_TRUE(write_png_file(plain, image));
        // Only the interlace method changes between the two writes; both files are made from the
        // same samples.
        image.interlace = PNG_INTERLACE_ADAM7;
        ASSERT_TRUE(write_png_file(interlaced, image));

        int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        rgba_ptr a(load_png_rgba(plain.c_str(), &w1, &h1));
        ::testing::internal::CaptureStderr();
        rgba_ptr b(load_png_rgba(interlaced.c_str(), &w2, &h2));
        ::testing::internal::GetCapturedStderr();  // the library's interlace warning
        ASSERT_TRUE(a && b);
        EXPECT_EQ(w2, 37);
        EXPECT_EQ(h2, 21);
        EXPECT_EQ(bytes_of(a.get(), 37 * 21), bytes_of(b.get(), 37 * 21));

        ::testing::internal::CaptureStderr();
        // Both loaders run for both color types, so the converting paths are compared too. For
        // RGBA input the averaging warning is printed, which is why this capture spans both calls.
        ia_ptr c(load_png_ia(plain.c_str(), &w1, &h1));
        ia_ptr d(load_png_ia(interlaced.c_str(), &w2, &h2));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(c && d);
        EXPECT_EQ(bytes_of(c.get(), 37 * 21), bytes_of(d.get(), 37 * 21));
    }
}

TEST_F(PngFiles, SixteenBitSamplesReadAsTheirHighBytes) {
    struct depth_case {
        int color_type;
        int channels;
    };
    for (const depth_case &c :
         {depth_case{PNG_COLOR_TYPE_RGB_ALPHA, 4}, depth_case{PNG_COLOR_TYPE_GRAY_ALPHA, 2}}) {
        png_image_data image;
        image.width = 5;
        image.height = 3;
        image.color_type = c.color_type;
        image.bit_depth = 16;
        // The final factor 2 is the bytes per 16-bit sample: 5 * 3 * 4 * 2 = 120 bytes for RGBA,
        // which reduce to 60 high bytes.
        image.samples = noise(5 * 3 * c.channels * 2, 4);
        ASSERT_TRUE(write_png_file(path, image));
        Bytes high;
        // PNG stores 16-bit samples with the high byte first, so the even indexes hold the bytes
        // that should survive.
        for (size_t i = 0; i < image.samples.size(); i += 2)
            high.push_back(image.samples[i]);

        int32_t width = 0, height = 0;
        ::testing::internal::CaptureStderr();
        rgba_ptr rgba(load_png_rgba(path.c_str(), &width, &height));
        ia_ptr ia(load_png_ia(path.c_str(), &width, &height));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(rgba && ia);
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 3);
        // Exact bytes are compared only for the loader whose layout matches the file. The other
        // one converts, and here it just has to succeed.
        if (c.channels == 4) {
            EXPECT_EQ(bytes_of(rgba.get(), 15), high);
        } else {
            EXPECT_EQ(bytes_of(ia.get(), 15), high);
        }
    }
}

TEST_F(PngFiles, MissingFilesLeaveTheDimensionsAlone) {
    for (const std::string &missing : {dir.file("missing.png"), dir.file("no/dir/a.png")}) {
        // Two different marker values, so a store to either output, or a swap of them, would be
        // noticed. A file that cannot be opened must fail before the outputs are touched.
        int32_t width = 77, height = 88;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rgba_ptr(load_png_rgba(missing.c_str(), &width, &height)));
        EXPECT_FALSE(ia_ptr(load_png_ia(missing.c_str(), &width, &height)));
        const std::string message = "Error opening PNG file '" + missing + "'\n";
        // Each loader reports the failure once, hence the message twice and nothing else.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + message);
        EXPECT_EQ(width, 77);
        EXPECT_EQ(height, 88);
    }
}

TEST_F(PngFiles, FilesWithoutTheSignatureAreNotRecognized) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // An empty file, a signature one byte short, plain text longer than a signature, and a
    // signature wrong only in its eighth byte. The last two show that length alone is not enough.
    const std::vector<Bytes> contents = {
        {},
        Bytes(signature.begin(), signature.begin() + 7),
        {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 'X', 0, 0, 0, 0},
    };
    for (const Bytes &bytes : contents) {
        write_file(path, bytes);
        int32_t width = 77, height = 88;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rgba_ptr(load_png_rgba(path.c_str(), &width, &height)));
        // Unlike a file that cannot be opened, one that opens but is rejected sets both dimensions
        // to zero.
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        // Restores nonzero values, so the second loader has to clear them itself.
        width = height = 77;
        EXPECT_FALSE(ia_ptr(load_png_ia(path.c_str(), &width, &height)));
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        const std::string message = "File '" + path + "' is not recognized as a PNG file\n";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), message + message)
            << bytes.size() << " bytes";
        EXPECT_EQ(read_file(path), bytes);
    }
}

// Damaged files end in the library's error, a null result, zero dimensions
// and, under the sanitizers, nothing leaked on the longjmp path.
TEST_F(PngFiles, DamagedFilesFailThroughTheLibraryAndTheProgramGoesOn) {
    const std::vector<rgba_pixel> pixels = rgba_image(64, 64);
    const std::string good = dir.file("good.png");
    ASSERT_EQ(save_rgba_png(pixels.data(), 64, 64, good.c_str()), 0);
    const Bytes bytes = read_file(good);
    const std::vector<png_chunk> chunks = parse_png_chunks(bytes);
    ASSERT_EQ(chunks[1].type, "IDAT");
    // The offset marks the start of the chunk, so adding 8 skips the length and type fields. The
    // CRC follows directly after the data.
    const size_t idat_data = chunks[1].offset + 8;
    const size_t idat_crc = idat_data + chunks[1].data.size();

    std::vector<std::pair<const char *, Bytes>> damaged;
    damaged.emplace_back("cut inside the image data",
                         Bytes(bytes.begin(), bytes.begin() + idat_data + 100));
    // 33 bytes are the 8-byte signature plus the complete IHDR chunk: 4 length, 4 type, 13 data
    // and 4 CRC.
    damaged.emplace_back("cut after the header", Bytes(bytes.begin(), bytes.begin() + 33));
    damaged.emplace_back("signature only", Bytes(bytes.begin(), bytes.begin() + 8));
    Bytes bad_idat_crc = bytes;
    // XOR with a nonzero value is certain to change the byte, whatever it held; assigning a
    // constant might not.
    bad_idat_crc[idat_crc] ^= 0x55;
    damaged.emplace_back("damaged image data CRC", bad_idat_crc);
    Bytes bad_ihdr_crc = bytes;
    // Index 29 is the first CRC byte of IHDR: 8 for the signature, 8 for length and type, 13 for
    // the data.
    bad_ihdr_crc[8 + 8 + 13] ^= 0x01;
    damaged.emplace_back("damaged header CRC", bad_ihdr_crc);
    Bytes bad_data = bytes;
    // Overwrites 50 bytes inside the compressed stream, leaving its first 10 bytes and the stored
    // CRC as they were.
    for (size_t i = idat_data + 10; i < idat_data + 60; ++i)
        bad_data[i] = 0xFF;
    damaged.emplace_back("garbage image data", bad_data);

    for (const auto &[what, contents] : damaged) {
        write_file(path, contents);
        for (const bool rgba : {true, false}) {
            int32_t width = 77, height = 88;
            ::testing::internal::CaptureStderr();
            // The loaders return different pointer types, so both arms are cast to void * to give
            // the conditional one type.
            void *result = rgba ? static_cast<void *>(load_png_rgba(path.c_str(), &width, &height))
                                : static_cast<void *>(load_png_ia(path.c_str(), &width, &height));
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, nullptr) << what;
            // Does nothing for the expected null, but releases the pixels if a loader wrongly
            // succeeds.
            std::free(result);
            EXPECT_EQ(width, 0) << what;
            EXPECT_EQ(height, 0) << what;
            EXPECT_NE(err.find("libpng error"), std::string::npos) << what << ": " << err;
            EXPECT_EQ(read_file(path), contents) << "the file is never changed";
        }
    }
}

using PngColourTypeDeathTest = PngFiles;

// The suite name ends in DeathTest, which googletest runs ahead of other suites. These color types
// make the loaders exit the process with code 1 instead of returning null, so they can only be
// checked in a child process.
TEST_F(PngColourTypeDeathTest, OtherColourTypesEndTheProcess) {
    // In this style the child starts the test binary again and runs this test from the top up to
    // the death statement, so it writes its own image file first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct type_case {
        int color_type;
        int bit_depth;
        // Used as bytes per pixel when sizing the samples, so 16-bit gray has 2 although it has
        // one channel: 4 * 4 * 2 = 32 bytes.
        int channels;
    };
    for (const type_case &c :
         {type_case{PNG_COLOR_TYPE_RGB, 8, 3}, type_case{PNG_COLOR_TYPE_GRAY, 8, 1},
          type_case{PNG_COLOR_TYPE_GRAY, 16, 2}, type_case{PNG_COLOR_TYPE_GRAY, 1, 1},
          type_case{PNG_COLOR_TYPE_PALETTE, 8, 1}}) {
        png_image_data image;
        image.width = 4;
        image.height = 4;
        image.color_type = c.color_type;
        image.bit_depth = c.bit_depth;
        image.samples = noise(4 * 4 * c.channels, 3);
        ASSERT_TRUE(write_png_file(path, image));
        // EXPECT_EXIT treats this as a regular expression to find in the child's stderr. It holds
        // no special characters, so it matches literally, and the newline keeps a longer number
        // from matching.
        const std::string message =
            "Don't know how to read PNG color type: " + std::to_string(c.color_type) + "\n";
        int32_t width = 0, height = 0;
        EXPECT_EXIT(load_png_rgba(path.c_str(), &width, &height), ::testing::ExitedWithCode(1),
                    message);
        EXPECT_EXIT(load_png_ia(path.c_str(), &width, &height), ::testing::ExitedWithCode(1),
                    message);
    }
}

}  // namespace
