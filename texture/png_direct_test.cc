/*
 * Holds the direct PNG decoder to two rules: a file it accepts must give the same bytes as the
 * libpng reader, and a file outside its range must give null. Test images are computed, written to
 * a temporary file and read back. Where a case needs a file the writer does not make, its chunks
 * are parsed, altered and joined again. Changes to the rows go one level deeper: the image data is
 * gathered from the IDAT chunks, inflated, edited and deflated anew, so that the zlib stream stays
 * valid and just the intended change can cause the refusal.
 */
#include "texture/png_direct.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture_internal.h"

namespace {

using rivtex::testing::make_png_chunk;
using rivtex::testing::parse_png_chunks;
using rivtex::testing::png_chunk;
using rivtex::testing::png_image_data;
using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_png_file;
using rivtex::texture_detail::decode_png_direct;
using rivtex::texture_detail::decode_png_with_libpng;
using Bytes = std::vector<uint8_t>;

// The direct decoder hands over memory it took from malloc, so the owner here must release it with
// free, not delete.
struct pixel_free {
    void operator()(void *p) const { std::free(p); }
};
using rgba_ptr = std::unique_ptr<rgba_pixel, pixel_free>;

// Noise, flat runs and ramps, so that every filter meets every kind of row
// and the nearest-neighbour filter meets its ties.
uint8_t sample(uint32_t x, uint32_t y, int c) {
    const uint32_t noise = (x * 2654435761u ^ y * 40503u ^ c * 977u) >> 7;
    // Tiles of 7 by 5 pixels take the three kinds in turn, so one row mixes them. Pixel (8, 6)
    // gives (1 + 1) % 3 = 2, a ramp, and its channel 0 is 72 + 18 + 0 = 90.
    switch ((x / 7 + y / 5) % 3) {
        case 0:
            return static_cast<uint8_t>(noise);
        case 1:
            return static_cast<uint8_t>(64 * c);
        default:
            return static_cast<uint8_t>(x * 9 + y * 3 + c);
    }
}

png_image_data image_of(uint32_t width, uint32_t height, int color_type, int filters = 0) {
    png_image_data image;
    image.width = width;
    image.height = height;
    image.color_type = color_type;
    image.filters = filters;
    const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                image.samples.push_back(sample(x, y, c));
        }
    }
    return image;
}

// The bytes are read before dir is destroyed at the return. A failed write is reported with
// EXPECT, since ASSERT cannot be used in a function that returns a value.
Bytes file_of(const png_image_data &image) {
    TempDir dir;
    const std::string path = (dir.path() / "image.png").string();
    EXPECT_TRUE(write_png_file(path, image));
    return read_file(path);
}

Bytes with_chunks(const std::vector<png_chunk> &chunks) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const png_chunk &c : chunks) {
        const Bytes whole = make_png_chunk(c.type, c.data);
        file.insert(file.end(), whole.begin(), whole.end());
    }
    return file;
}

// The file's chunks with its image data given as one IDAT chunk, or split
// into chunks of `piece` bytes.
std::vector<png_chunk> with_image_data(const Bytes &file, const Bytes &data, size_t piece = 0) {
    std::vector<png_chunk> out;
    bool placed = false;
    for (const png_chunk &c : parse_png_chunks(file)) {
        if (c.type != "IDAT") {
            out.push_back(c);
            continue;
        }
        // The new data goes where the first IDAT chunk stood; later ones are dropped, as their
        // bytes are already part of what the caller passes.
        if (placed)
            continue;
        placed = true;
        const size_t step = piece ? piece : data.size();
        for (size_t at = 0; at < data.size(); at += step) {
            png_chunk part;
            part.type = "IDAT";
            part.data.assign(data.begin() + at, data.begin() + std::min(data.size(), at + step));
            out.push_back(part);
        }
    }
    return out;
}

Bytes image_data(const Bytes &file) {
    Bytes data;
    for (const png_chunk &c : parse_png_chunks(file)) {
        if (c.type == "IDAT")
            data.insert(data.end(), c.data.begin(), c.data.end());
    }
    return data;
}

// size must be at least the inflated length, or uncompress fails; the result is then cut to the
// length really produced.
Bytes inflated(const Bytes &data, size_t size) {
    Bytes out(size);
    uLongf got = size;
    EXPECT_EQ(uncompress(out.data(), &got, data.data(), data.size()), Z_OK);
    out.resize(got);
    return out;
}

// compress2 declares a 32 KiB window, which the direct decoder accepts for an image of any size,
// so rows packed here are not refused for their window.
Bytes deflated(const Bytes &raw) {
    Bytes out(compressBound(raw.size()));
    uLongf got = out.size();
    EXPECT_EQ(compress2(out.data(), &got, raw.data(), raw.size(), 6), Z_OK);
    out.resize(got);
    return out;
}

// The direct decoder reads the file, and gives what libpng gives.
void expect_same_as_libpng(const Bytes &file, const std::string &what) {
    int32_t width = -1, height = -1, libpng_width = -1, libpng_height = -1;
    const rgba_ptr direct(decode_png_direct(file.data(), file.size(), UINT32_MAX, &width, &height));
    ASSERT_TRUE(direct) << what;
    const rgba_ptr reference(decode_png_with_libpng(file.data(), file.size(), "image.png",
                                                    UINT32_MAX, &libpng_width, &libpng_height));
    ASSERT_TRUE(reference) << what;
    // Sizes are compared first because the memcmp length comes from them; a mismatch could read
    // past the smaller buffer.
    ASSERT_EQ(width, libpng_width) << what;
    ASSERT_EQ(height, libpng_height) << what;
    EXPECT_EQ(std::memcmp(direct.get(), reference.get(), size_t(width) * height * 4), 0) << what;
}

TEST(DirectDecoder, GivesLibpngsPixelsForEveryFilterAndShape) {
    const struct {
        int filters;
        const char *name;
    } filters[] = {{PNG_FILTER_NONE, "none"},   {PNG_FILTER_SUB, "sub"},
                   {PNG_FILTER_UP, "up"},       {PNG_FILTER_AVG, "average"},
                   {PNG_FILTER_PAETH, "paeth"}, {PNG_ALL_FILTERS, "adaptive"}};
    // One pixel has neither a left nor an upper neighbour. Heights of 3 and more make the RGB path
    // reuse the first of its two alternating row buffers.
    const struct {
        uint32_t width, height;
    } shapes[] = {{1, 1}, {2, 3}, {33, 5}, {64, 64}, {300, 2}};
    for (const int color_type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        for (const auto &f : filters) {
            for (const auto &shape : shapes) {
                const std::string what = std::string(f.name) + " " + std::to_string(shape.width) +
                                         "x" + std::to_string(shape.height) +
                                         (color_type == PNG_COLOR_TYPE_RGB ? " RGB" : " RGBA");
                expect_same_as_libpng(
                    file_of(image_of(shape.width, shape.height, color_type, f.filters)), what);
            }
        }
    }
}

TEST(DirectDecoder, ReadsDataInManyChunksAndPassesAncillaryChunks) {
    const Bytes file = file_of(image_of(64, 64, PNG_COLOR_TYPE_RGB_ALPHA));
    expect_same_as_libpng(with_chunks(with_image_data(file, image_data(file), 7)), "7-byte IDATs");

    std::vector<png_chunk> chunks = with_image_data(file, image_data(file), 1000);
    png_chunk text{"tEXt", {'a', 0, 'b'}}, empty{"IDAT", {}}, time{"tIME", Bytes(7, 1)};
    chunks.insert(chunks.begin() + 1, text);
    // Each position counts the insertions before it: after IHDR, tEXt and the first data piece,
    // index 3 puts the empty IDAT in the middle of the stream. There inflate has no input and may
    // return Z_BUF_ERROR, which the decoder must accept for an empty chunk.
    chunks.insert(chunks.begin() + 3, empty);
    chunks.insert(chunks.end() - 1, time);
    expect_same_as_libpng(with_chunks(chunks), "ancillary chunks around the data");
}

// Files the direct decoder must leave to libpng: other kinds, anything
// damaged or unusual, images over the limit.
TEST(DirectDecoder, LeavesEveryOtherFileToLibpng) {
    const png_image_data rgba = image_of(16, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    const Bytes good = file_of(rgba);
    const Bytes data = image_data(good);
    const Bytes raw = inflated(data, 8 * (16 * 4 + 1));

    const auto kind = [&](int color_type, int bit_depth, int interlace) {
        png_image_data image;
        image.width = 16;
        image.height = 8;
        image.color_type = color_type;
        image.bit_depth = bit_depth;
        image.interlace = interlace;
        const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                             : color_type == PNG_COLOR_TYPE_RGB     ? 3
                                                                    : 1;
        image.samples.assign(16 * 8 * channels * bit_depth / 8, 0x5A);
        return file_of(image);
    };
    const auto changed = [&](const std::function<void(std::vector<png_chunk> &)> &change) {
        std::vector<png_chunk> chunks = parse_png_chunks(good);
        change(chunks);
        return with_chunks(chunks);
    };
    const auto with_raw = [&](Bytes rows) {
        return with_chunks(with_image_data(good, deflated(rows)));
    };
    Bytes bad_filter = raw;
    // Each filtered row is 1 + 16 * 4 = 65 bytes, so this is the filter byte of the fourth row.
    // The data still inflates to full length, and the refusal has to come from undoing the
    // filters.
    bad_filter[65 * 3] = 5;
    // One byte short of 520, the stream ends with room left in the output; one byte over, the
    // output is full before the stream can end.
    const Bytes short_rows(raw.begin(), raw.end() - 1);
    Bytes long_rows = raw;
    long_rows.push_back(0);
    png_image_data rgb_with_trns = image_of(16, 8, PNG_COLOR_TYPE_RGB);
    // This is the colour of the flat tiles, 64 * c for each channel, so the tRNS chunk matches
    // pixels that are really in the image.
    rgb_with_trns.transparent_colour = {0, 64, 128};
    png_image_data small_window = rgba;
    // A window of 1 << 9 = 512 bytes is just smaller than the 520 filtered bytes, so it cannot
    // cover the image.
    small_window.window_bits = 9;
    Bytes bad_crc = good;
    // IEND takes the last 12 bytes and the IDAT's CRC the 4 before them, so this hits the stream's
    // Adler-32. The direct decoder does not check that sum, which leaves the chunk CRC to catch
    // the change.
    bad_crc[bad_crc.size() - 20] ^= 1;  // in the IDAT chunk's data
    Bytes trailing = data;
    trailing.push_back(0);

    // In the last case the first 0x78 passes as a zlib method and window byte, but 0x7878 is not a
    // multiple of 31, so inflate itself rejects the header.
    const struct {
        const char *what;
        Bytes file;
    } cases[] = {
        {"grey", kind(PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE)},
        {"palette", kind(PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE)},
        {"16-bit", kind(PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE)},
        {"interlaced", kind(PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7)},
        {"tRNS", file_of(rgb_with_trns)},
        {"a small zlib window", file_of(small_window)},
        {"a wrong CRC", bad_crc},
        {"cut short", Bytes(good.begin(), good.end() - 13)},
        {"no IEND", changed([](auto &c) { c.pop_back(); })},
        {"IEND with data", changed([](auto &c) { c.back().data = {0}; })},
        {"an unknown critical chunk", changed([](auto &c) {
             c.insert(c.begin() + 1, {"ABCD", {}});
         })},
        {"a PLTE chunk", changed([](auto &c) {
             c.insert(c.begin() + 1, {"PLTE", {1, 2, 3}});
         })},
        {"IHDR not first", changed([](auto &c) { std::swap(c[0], c[1]); })},
        {"data split by another chunk", with_chunks([&] {
             // A piece of half the size plus one always gives two IDAT chunks, and index 2 falls
             // between them when the first directly follows IHDR.
             std::vector<png_chunk> c = with_image_data(good, data, data.size() / 2 + 1);
             c.insert(c.begin() + 2, {"tEXt", {'a', 0}});
             return c;
         }())},
        {"an IDAT after the stream's end", changed([](auto &c) {
             // Even without a byte of data, an IDAT is refused once the stream has ended.
             c.insert(c.end() - 1, {"IDAT", {}});
         })},
        {"bytes after the stream's end", with_chunks(with_image_data(good, trailing))},
        {"a filter type of 5", with_raw(bad_filter)},
        {"too little image data", with_raw(short_rows)},
        {"too much image data", with_raw(long_rows)},
        {"not zlib data", with_chunks(with_image_data(good, Bytes(40, 0x78)))},
    };
    for (const auto &c : cases) {
        int32_t width = -1, height = -1;
        const rgba_ptr pixels(
            decode_png_direct(c.file.data(), c.file.size(), UINT32_MAX, &width, &height));
        EXPECT_FALSE(pixels) << c.what;
    }
    // The limit is inclusive: 16 * 8 * 4 = 512 pixel bytes fail at 511 and pass at 512. The pass
    // also shows that the unaltered file is accepted, so the refusals above come from the changes
    // made to it.
    int32_t width = -1, height = -1;
    EXPECT_FALSE(
        rgba_ptr(decode_png_direct(good.data(), good.size(), 16 * 8 * 4 - 1, &width, &height)))
        << "over the byte limit";
    EXPECT_TRUE(rgba_ptr(decode_png_direct(good.data(), good.size(), 16 * 8 * 4, &width, &height)))
        << "at the byte limit";
}

}  // namespace
