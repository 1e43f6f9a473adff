// rivtex-convert as a user runs it: texels of a file to PNG files and back.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The usage text up to the end of its synopsis. The tests compare this much and ignore what
// follows, so the option descriptions can change without touching them.
const std::string kUsageStart =
    "Usage: rivtex-convert to-png -f FORMAT -W WIDTH -H HEIGHT [-o OFFSET] [-m] [-p "
    "PALETTE_FILE] [-P PALETTE_OFFSET] [-i] IN OUT.png\n"
    "       rivtex-convert to-raw -f FORMAT [-m] [-p PALETTE_FILE] [-P PALETTE_OFFSET] [-x] "
    "IN.png OUT\n";

// Runs the real program in a process of its own with these arguments, so the tests see its exit
// status and both output streams.
ProcessResult convert(std::vector<std::string> args) {
    args.insert(args.begin(), RIVTEX_CONVERT_EXE);
    return run_process(args);
}

std::string hex_arg(uint32_t value) {
    return "0x" + hex(value);
}

// One format under test: its name as -f takes it, the bits of one texel, and the texture size used
// for it.
struct format_case {
    const char *name;
    int depth;
    uint32_t width, height;
};

// Odd sizes for the 4- and 1-bit formats, so that the last byte is partly
// filled; 256 x 256 for the 16-bit formats, one texel of every value.
const format_case kFormats[] = {
    {"rgba16", 16, 256, 256}, {"rgba32", 32, 37, 29}, {"ia16", 16, 256, 256}, {"ia8", 8, 23, 17},
    {"ia4", 4, 31, 17},       {"ia1", 1, 45, 47},     {"i8", 8, 23, 17},      {"i4", 4, 31, 17},
    {"ci8", 8, 23, 17},       {"ci4", 4, 31, 17},
};

// The first letter is enough for the names in kFormats: ci8 and ci4 are the ones that begin with
// c, as rgba16 and rgba32 are the ones that begin with r.
bool is_ci(const format_case &f) {
    return f.name[0] == 'c';
}
bool is_rgba(const format_case &f) {
    return f.name[0] == 'r';
}

// Texels follow each other without padding at the ends of rows, so the rounding up happens once
// for the whole texture. ia1 at 45 x 47 is 2115 bits, which take 265 bytes; i4 at 31 x 17 is 2108
// bits, which take 264.
size_t texel_bytes(const format_case &f) {
    return (size_t{f.width} * f.height * f.depth + 7) / 8;
}

// Every texel value first (every 16-bit value, every byte in each lane of
// 32-bit texels, every byte of the smaller formats), then noise; the unused
// low bits of a partly filled last byte are 0, as the encoders write them.
Bytes every_texel(const format_case &f) {
    Bytes bytes(texel_bytes(f));
    // A fixed seed, so that a failure repeats with the same bytes.
    uint32_t state = 12345;
    for (size_t k = 0; k < bytes.size(); ++k) {
        state = state * 1103515245u + 12345u;
        const auto noise = static_cast<uint8_t>(state >> 24);
        // Bytes 2n and 2n + 1 are the high and low byte of the value n. 256 x 256 texels are
        // exactly 131072 bytes, so the sizes in kFormats leave no room for noise here.
        if (f.depth == 16)
            bytes[k] = k < 131072 ? static_cast<uint8_t>(k % 2 ? k / 2 : k / 2 >> 8) : noise;
        else if (f.depth == 32)
            bytes[k] = k < 1024 ? static_cast<uint8_t>(k / 4 + 61 * (k % 4)) : noise;
        else
            bytes[k] = k < 256 ? static_cast<uint8_t>(k) : noise;
    }
    const size_t used_bits = size_t{f.width} * f.height * f.depth % 8;
    // ia1 at 45 x 47 uses 3 bits of its last byte, giving the mask 0xE0; the 4-bit sizes use 4,
    // giving 0xF0. Noise left in the other bits would be lost in the PNG file, and the bytes could
    // not come back the same. With 0 used bits the last byte is full and must not be masked.
    if (used_bits)
        bytes.back() &= static_cast<uint8_t>(0xFF << (8 - used_bits));
    return bytes;
}

// 256 distinct RGBA16 entries of both alphas (n times an odd number, plus an
// even one, is a permutation that keeps n's parity), so that each colour
// names one index.
Bytes distinct_palette() {
    Bytes bytes;
    for (unsigned n = 0; n < 256; ++n) {
        // Entry 0 is 0x1234 and entry 1 is 0xB06B. The low bit is the alpha, so even entries are
        // transparent and odd ones opaque. The bytes go in high byte first.
        const unsigned value = (n * 0x9E37u + 0x1234u) & 0xFFFF;
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Takes at most the 512 bytes of 256 entries; a shorter palette leaves the remaining entries 0.
ci_palette palette_of(const Bytes &bytes) {
    ci_palette palette{};
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 512), palette.texels);
    return palette;
}

// The MIO0 block for the data. The buffer has the worst-case size and is then cut to the length
// the compressor returns. A length below 0 fails the expectation and is clamped to 0, as it would
// otherwise become a huge size in resize.
Bytes packed(const Bytes &data) {
    Bytes block(MIO0_MAX_BLOCK_SIZE(data.size()));
    const int32_t length =
        mio0_compress(data.data(), static_cast<int32_t>(data.size()), block.data());
    EXPECT_GT(length, 0);
    block.resize(static_cast<size_t>(std::max(length, 0)));
    return block;
}

Bytes filler(size_t size, uint8_t value) {
    return Bytes(size, value);
}

// Joins the parts in order. The tests lay out their input files with it, so the offsets they pass
// are sums of the sizes of the earlier parts.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The samples the PNG file must hold: what the library's decoder gives, as
// the file stores it (RGBA, or intensity and alpha).
Bytes expected_samples(const format_case &f, const Bytes &texels, const ci_palette &palette) {
    const auto w = static_cast<int32_t>(f.width), h = static_cast<int32_t>(f.height);
    Bytes samples;
    void *image = nullptr;
    size_t pixel_bytes = 4;
    if (is_rgba(f)) {
        image = texels_to_rgba(texels.data(), w, h, f.depth);
    } else if (is_ci(f)) {
        image = f.depth == 8 ? ci8_to_rgba(texels.data(), &palette, w, h, 16)
                             : ci4_to_rgba(texels.data(), &palette, w, h, 16);
    } else {
        // Intensity images hold two bytes a pixel, intensity and alpha, also for the i formats,
        // which have no alpha of their own.
        pixel_bytes = 2;
        // The second letter tells ia16, ia8, ia4 and ia1 from i8 and i4; the rgba and ci names
        // were dealt with above.
        image = f.name[1] == 'a' ? texels_to_ia(texels.data(), w, h, f.depth)
                                 : texels_to_i(texels.data(), w, h, f.depth);
    }
    // An ASSERT needs a function that returns void, so a null image is recorded as a failure here
    // and leaves the samples empty.
    EXPECT_NE(image, nullptr);
    if (image) {
        const auto *bytes = static_cast<const uint8_t *>(image);
        samples.assign(bytes, bytes + size_t{f.width} * f.height * pixel_bytes);
    }
    std::free(image);
    return samples;
}

// The indices of an indexed PNG's rows, one a byte.
Bytes unpacked_indices(const png_image_data &image) {
    Bytes indices;
    // PNG rows start on a byte boundary, unlike raw texels: 19 pixels of 4 bits take 10 bytes,
    // with the last 4 bits unused. Reading row by row steps over that padding. Depths other than 8
    // are read as 4, high half first.
    const size_t row_bytes = (size_t{image.width} * image.bit_depth + 7) / 8;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.samples.data() + y * row_bytes;
        for (uint32_t x = 0; x < image.width; ++x) {
            indices.push_back(image.bit_depth == 8 ? row[x]
                                                   : static_cast<uint8_t>(x % 2 ? row[x / 2] & 15
                                                                                : row[x / 2] >> 4));
        }
    }
    return indices;
}

// Comparing all names in a directory shows a stray temporary file as well as a missing output.
std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Where a ci format's palette comes from.
enum class palette_place { none, in_file, other_file, indexed_png };

// Turns made-up texels into a PNG file and back, for one format of kFormats per test. The steps
// share the four paths below, and a later round trip in the same test overwrites the files of the
// earlier one.
class ConvertRoundTrip : public ::testing::TestWithParam<format_case> {
  protected:
    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above the paths
    // that are made from it.
    const std::string in = dir.file("in.bin");
    const std::string pal = dir.file("pal.bin");
    const std::string png = dir.file("out.png");
    const std::string raw = dir.file("out.bin");
    // Both offsets are odd, so texels and palettes lie at unaligned addresses in their files.
    static constexpr uint32_t kOffset = 0x1235;
    static constexpr uint32_t kOtherPaletteOffset = 0x41;

    // One trip: write the input files, run to-png, check the picture on its own, run to-raw and
    // compare with the bytes at the start. Checking the picture in between matters, because two
    // errors that cancel out would pass the comparison at the end.
    void round_trip(bool mio0, palette_place place) {
        const format_case &f = GetParam();
        SCOPED_TRACE(std::string(f.name) + (mio0 ? " -m" : "") + " palette " +
                     std::to_string(static_cast<int>(place)));
        const Bytes texels = every_texel(f);
        const Bytes palette = distinct_palette();
        // With -m the way back has to give the same compressed block, not just one that inflates
        // to the same texels. So to-raw must compress as mio0_compress does here.
        const Bytes stored = mio0 ? packed(texels) : texels;
        // The palette follows the texels and 0x103 bytes of filler. For plain ci4 the texels are
        // 0x108 bytes, so it lies at 0x1235 + 0x108 + 0x103 = 0x1440. Fillers of different values
        // surround both parts, so that reading from a wrong offset gives wrong bytes.
        const uint32_t in_palette_offset = kOffset + static_cast<uint32_t>(stored.size()) + 0x103;
        write_file(in, concat({filler(kOffset, 0xA5), stored, filler(0x103, 0x5A), palette,
                               filler(0x21, 0xC3)}));
        // Written for all formats, also those without a palette, so that the list of files
        // expected at the end is the same in each case.
        write_file(pal, concat({filler(kOtherPaletteOffset, 0x77), palette, filler(7, 0x11)}));

        std::vector<std::string> to_png = {"to-png",
                                           "-f",
                                           f.name,
                                           "-W",
                                           std::to_string(f.width),
                                           "-H",
                                           std::to_string(f.height),
                                           "-o",
                                           hex_arg(kOffset)};
        std::vector<std::string> to_raw = {"to-raw", "-f", f.name};
        if (mio0) {
            to_png.push_back("-m");
            to_raw.push_back("-m");
        }
        // Without -p, to-png looks for the palette in IN itself, so -P alone is enough. to-raw has
        // a PNG file as its input and must name the file. For the indexed case it gets no palette
        // at all, since the PNG file holds the indices.
        if (place == palette_place::in_file || place == palette_place::indexed_png) {
            to_png.insert(to_png.end(), {"-P", hex_arg(in_palette_offset)});
            if (place == palette_place::in_file)
                to_raw.insert(to_raw.end(), {"-p", in, "-P", hex_arg(in_palette_offset)});
        } else if (place == palette_place::other_file) {
            // This offset is given in decimal and the others in hexadecimal, so both forms are
            // used.
            to_png.insert(to_png.end(), {"-p", pal, "-P", std::to_string(kOtherPaletteOffset)});
            to_raw.insert(to_raw.end(), {"-p", pal, "-P", std::to_string(kOtherPaletteOffset)});
        }
        if (place == palette_place::indexed_png)
            to_png.push_back("-i");
        to_png.insert(to_png.end(), {in, png});
        to_raw.insert(to_raw.end(), {png, raw});

        const ProcessResult r = convert(to_png);
        // A failed ASSERT leaves round_trip at once; going on would read a picture that does not
        // exist, or one from an earlier trip.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        check_png(f, texels, palette_of(palette), place == palette_place::indexed_png);

        const ProcessResult back = convert(to_raw);
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, "");
        EXPECT_EQ(back.err, "");
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print up to 128 KiB of bytes on a
        // failure.
        EXPECT_TRUE(read_file(raw) == stored);
        // Nothing else may remain in the directory, such as a temporary file.
        EXPECT_EQ(names_in(dir.path().string()),
                  (std::set<std::string>{"in.bin", "pal.bin", "out.png", "out.bin"}));
    }

    void check_png(const format_case &f, const Bytes &texels, const ci_palette &palette,
                   bool indexed) {
        png_image_data image;
        ASSERT_TRUE(read_png_file(png, &image));
        EXPECT_EQ(image.width, f.width);
        EXPECT_EQ(image.height, f.height);
        if (indexed) {
            EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(image.bit_depth, f.depth);
            Bytes indices(size_t{f.width} * f.height);
            // Raw 4-bit texels run on across rows: with a width of 31, the second row starts at
            // texel 31, in the low half of byte 15. They are spread to one index a byte here, so
            // that the rows' padding in the PNG file does not enter the comparison.
            for (size_t k = 0; k < indices.size(); ++k) {
                indices[k] = f.depth == 8 ? texels[k]
                                          : static_cast<uint8_t>(k % 2 ? texels[k / 2] & 15
                                                                       : texels[k / 2] >> 4);
            }
            EXPECT_TRUE(unpacked_indices(image) == indices);
            return;
        }
        // Formats with colour are stored as RGBA and the intensity formats as grey with alpha,
        // both with 8 bits a sample whatever the depth of the texels.
        EXPECT_EQ(image.color_type,
                  is_rgba(f) || is_ci(f) ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY_ALPHA);
        EXPECT_EQ(image.bit_depth, 8);
        EXPECT_TRUE(image.samples == expected_samples(f, texels, palette));
    }
};

// Formats without a palette make two trips, plain and compressed. The ci formats make six, since
// each of those two is repeated for the three sources of the palette.
TEST_P(ConvertRoundTrip, BytesToPngAndBackAreTheSameBytes) {
    for (bool mio0 : {false, true}) {
        if (!is_ci(GetParam())) {
            round_trip(mio0, palette_place::none);
            continue;
        }
        for (palette_place place :
             {palette_place::in_file, palette_place::other_file, palette_place::indexed_png})
            round_trip(mio0, place);
    }
}

// The format's name becomes the end of the test's name, so a failure shows which one it was and a
// filter can pick it.
INSTANTIATE_TEST_SUITE_P(EveryFormat, ConvertRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const auto &info) { return std::string(info.param.name); });

// For the tests that are not run per format: a directory of their own, and helpers that write a
// PNG file there and return its path for the command line.
class Convert : public ::testing::Test {
  protected:
    TempDir dir;

    std::string write_png(const std::string &name, const png_image_data &image) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(write_png_file(path, image)) << path;
        return path;
    }

    // The bytes are the pixels row by row, four to a pixel, so there must be width * height * 4 of
    // them.
    std::string rgba_png(const std::string &name, uint32_t width, uint32_t height,
                         const Bytes &rgba) {
        png_image_data image;
        image.width = width;
        image.height = height;
        image.color_type = PNG_COLOR_TYPE_RGBA;
        image.samples = rgba;
        return write_png(name, image);
    }
};

// Widens 5 bits to 8, rounding down: 31 gives 255, 16 gives 131 and 2 gives 16. The expected PNG
// palette depends on this rounding, since a value rounded to nearest could be one higher.
uint8_t scale5(unsigned v) {
    return static_cast<uint8_t>(v * 255 / 31);
}

// Reads the palette chunks of the indexed file directly, where the round trips check the indices
// alone. The palette stands at the start of the input and the texels behind it, at 512.
TEST_F(Convert, IndexedPngFilesHoldThePaletteAndItsAlphas) {
    const Bytes palette = distinct_palette();
    const std::string in = dir.file("in.bin");
    write_file(in, concat({palette, filler(0x300, 0)}));
    for (int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        const uint32_t width = 19, height = 14;
        Bytes texels((width * height * bits + 7) / 8);
        for (size_t k = 0; k < texels.size(); ++k)
            texels[k] = static_cast<uint8_t>(k * 37 + 5);
        if (bits == 4)
            texels.back() &= 0xF0;
        write_file(in, concat({palette, texels}));
        const std::string png = dir.file("ci" + std::to_string(bits) + ".png");
        // Neither -p nor -P is given, so the palette comes from offset 0 of the input file.
        const ProcessResult r =
            convert({"to-png", "-f", bits == 8 ? "ci8" : "ci4", "-W", std::to_string(width), "-H",
                     std::to_string(height), "-o", "512", "-i", in, png});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        png_image_data image;
        ASSERT_TRUE(read_png_file(png, &image));
        EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(image.bit_depth, bits);
        // A ci4 file carries 16 entries, although the input has 256 from the same offset on.
        const size_t entries = bits == 8 ? 256 : 16;
        Bytes colours, alphas;
        for (size_t n = 0; n < entries; ++n) {
            // A texel holds 5 bits each of red, green and blue, then one of alpha. The first
            // entry, 0x1234, splits into 2, 8, 26 and 0, which becomes the colour 16, 65, 213 with
            // alpha 0.
            const unsigned texel = palette[2 * n] << 8 | palette[2 * n + 1];
            colours.insert(colours.end(),
                           {scale5(texel >> 11), scale5(texel >> 6 & 31), scale5(texel >> 1 & 31)});
            alphas.push_back(texel & 1 ? 255 : 0);
        }
        EXPECT_TRUE(image.palette == colours);
        // One alpha is expected for each entry, the opaque ones included.
        EXPECT_TRUE(image.palette_alpha == alphas);
        Bytes indices;
        for (size_t k = 0; k < size_t{width} * height; ++k) {
            indices.push_back(
                bits == 8 ? texels[k]
                          : static_cast<uint8_t>(k % 2 ? texels[k / 2] & 15 : texels[k / 2] >> 4));
        }
        EXPECT_TRUE(unpacked_indices(image) == indices);
    }
}

// An indexed file's indices are taken as they are whenever they fit, even
// when a palette is named whose colours are other ones.
TEST_F(Convert, IndexedPngFilesGiveTheirIndicesAsTheyAre) {
    png_image_data image;
    image.width = 5;
    image.height = 3;
    image.color_type = PNG_COLOR_TYPE_PALETTE;
    image.bit_depth = 8;
    // 200 entries, more than ci4 can name. What counts for ci4 is the largest index in use, not
    // the length of the file's palette.
    for (unsigned n = 0; n < 200; ++n)
        image.palette.insert(image.palette.end(), {static_cast<uint8_t>(n), 7, 9});
    // All 15 indices are below 16. Packed as ci4 they run on across rows, so the last index of the
    // first row, 4, and the first of the second, 15, share the byte 0x4F; the final 0 fills the
    // last byte.
    image.samples = {0, 1, 2, 3, 4, 15, 14, 13, 12, 11, 5, 6, 7, 8, 9};
    const std::string narrow = write_png("narrow.png", image);
    // 199 is still within the palette, but needs ci8.
    image.samples[7] = 199;
    const std::string wide = write_png("wide.png", image);
    image.bit_depth = 2;
    image.palette.resize(4 * 3);
    // Five pixels of 2 bits take two bytes a row. The first row is 0, 1, 2, 3 and then 0 from the
    // top of its second byte; the other two are 3, 2, 1, 0, 0 and five times 1.
    image.samples = {0b00011011, 0b00000000, 0b11100100, 0b00000000, 0b01010101, 0b01000000};
    const std::string two_bits = write_png("two-bits.png", image);
    const std::string pal = dir.file("pal.bin");
    // All entries are opaque white. Matching by colour could not tell them apart, so the expected
    // indices can come from the PNG file alone.
    write_file(pal, filler(512, 0xFF));
    const std::string out = dir.file("out.bin");

    const struct {
        std::vector<std::string> args;
        Bytes texels;
    } cases[] = {
        {{"-f", "ci4", narrow}, {0x01, 0x23, 0x4F, 0xED, 0xCB, 0x56, 0x78, 0x90}},
        {{"-f", "ci4", "-p", pal, narrow}, {0x01, 0x23, 0x4F, 0xED, 0xCB, 0x56, 0x78, 0x90}},
        {{"-f", "ci8", "-p", pal, wide}, {0, 1, 2, 3, 4, 15, 14, 199, 12, 11, 5, 6, 7, 8, 9}},
        {{"-f", "ci4", two_bits}, {0x01, 0x23, 0x03, 0x21, 0x00, 0x11, 0x11, 0x10}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"to-raw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        const ProcessResult r = convert(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(out) == c.texels) << c.args.back();
    }
}

// ci4 matches against the first 16 entries only, whatever the file holds
// after them: here exact colours and the only transparent entry.
TEST_F(Convert, Ci4MatchesOnlyTheFirstSixteenEntries) {
    Bytes palette;
    // Appends one entry from 5-bit channels and a 1-bit alpha, high byte first: 2, 2, 2, 1 is
    // 0x1085.
    auto entry = [&](unsigned r, unsigned g, unsigned b, unsigned a) {
        const unsigned texel = r << 11 | g << 6 | b << 1 | a;
        palette.insert(palette.end(),
                       {static_cast<uint8_t>(texel >> 8), static_cast<uint8_t>(texel)});
    };
    // The greys 0, 2, 4 up to 30 of 31 become 0, 16, 32, 49 and so on with 8 bits.
    for (unsigned n = 0; n < 16; ++n)
        entry(2 * n, 2 * n, 2 * n, 1);  // opaque greys
    entry(0, 0, 0, 0);                  // 16: transparent black
    entry(31, 0, 0, 1);                 // 17: red
    // Red fills the palette to its end. The ci8 case below expects 17, so among equal entries the
    // lowest index is taken.
    while (palette.size() < 512)
        entry(31, 0, 0, 1);
    const std::string pal = dir.file("pal.bin");
    write_file(pal, palette);
    // Grey 3 exactly; red, nearest grey 5 (82: 173² + 2·82² against 98:
    // 157² + 2·98²); transparent, which only entry 16 is; 24, halfway
    // between greys 1 (16) and 2 (32).
    const std::string png = rgba_png(
        "colours.png", 4, 1, {49, 49, 49, 255, 255, 0, 0, 255, 0, 0, 0, 0, 24, 24, 24, 255});
    const std::string out = dir.file("out.bin");

    // The four pixels become 3, 5, 0 and 1, packed as 0x35 0x01. Red is 173² + 2·82² = 43377 away,
    // the largest distance reported. The transparent pixel takes opaque black, and its difference
    // in alpha, 255² = 65025, is not part of that figure. Grey 24 is 192 from both neighbours, and
    // the lower index wins.
    ProcessResult r = convert({"to-raw", "-f", "ci4", "-p", pal, png, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(out) == (Bytes{0x35, 0x01}));
    EXPECT_EQ(r.err, "Warning: " + png +
                         ": 3 pixels are not in the palette and take the nearest colour (squared "
                         "distance up to 43377)\n");

    // With all 256 entries red and transparent black match exactly, at 17 and 16. What remains is
    // grey 24, at 3·8² = 192, and the warning changes to the singular.
    r = convert({"to-raw", "-f", "ci8", "-p", pal, png, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(out) == (Bytes{3, 17, 16, 1}));
    EXPECT_EQ(r.err, "Warning: " + png +
                         ": 1 pixel is not in the palette and takes the nearest colour (squared "
                         "distance up to 192)\n");

    const Bytes before = read_file(out);
    // With -x the same picture is refused. The pixel named is the first in reading order that has
    // no exact match, and the output of the run before has to survive.
    r = convert({"to-raw", "-f", "ci4", "-x", "-p", pal, png, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              png + ": 3 pixels are not in the palette; the first, at (1, 0), is #FF0000FF\n");
    EXPECT_TRUE(read_file(out) == before);
}

// Any PNG file libpng reads is converted; its own size is the texture's.
TEST_F(Convert, AnyKindOfPngFile) {
    png_image_data gray;
    gray.width = 6;
    gray.height = 3;
    gray.color_type = PNG_COLOR_TYPE_GRAY;
    gray.bit_depth = 4;
    // Six pixels of 4 bits fill three bytes exactly, so the rows have no padding and the i4 texels
    // are the same bytes.
    gray.samples = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0};
    const std::string gray4 = write_png("gray4.png", gray);
    gray.bit_depth = 8;
    gray.width = 3;
    gray.samples = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    const std::string gray8 = write_png("gray8.png", gray);
    png_image_data rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.color_type = PNG_COLOR_TYPE_RGB;
    rgb.bit_depth = 16;
    // Two pixels with 16 bits a channel, high byte first. The high byte is what counts: 0xFF01 has
    // to give 0xFF, where scaling to 8 bits and rounding would give 0xFE.
    rgb.samples = {0xFF, 0x01, 0x00, 0x02, 0x80, 0x03, 0x10, 0x04, 0x20, 0x05, 0x30, 0x06};
    const std::string rgb16 = write_png("rgb16.png", rgb);
    png_image_data palette;
    palette.width = 3;
    palette.height = 1;
    palette.color_type = PNG_COLOR_TYPE_PALETTE;
    palette.bit_depth = 8;
    palette.palette = {10, 20, 30, 40, 50, 60};
    // One alpha for two entries: entry 0 is transparent, and entry 1, which has none, counts as
    // opaque. The indices 1, 0, 1 thus give the alphas 255, 0, 255.
    palette.palette_alpha = {0};
    palette.samples = {1, 0, 1};
    const std::string indexed = write_png("indexed.png", palette);
    const std::string out = dir.file("out.bin");

    // Where the picture has no alpha the texels get 255, as in the ia16 case and the first rgba32
    // one.
    const struct {
        const char *format;
        std::string png;
        Bytes texels;
    } cases[] = {
        {"i4", gray4, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0}},
        {"i8", gray8, {0, 1, 2, 127, 128, 129, 253, 254, 255}},
        {"ia16",
         gray8,
         {0, 255, 1, 255, 2, 255, 127, 255, 128, 255, 129, 255, 253, 255, 254, 255, 255, 255}},
        {"rgba32", rgb16, {0xFF, 0x00, 0x80, 0xFF, 0x10, 0x20, 0x30, 0xFF}},
        {"rgba32", indexed, {40, 50, 60, 255, 10, 20, 30, 0, 40, 50, 60, 255}},
    };
    for (const auto &c : cases) {
        const ProcessResult r = convert({"to-raw", "-f", c.format, c.png, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(out) == c.texels) << c.format << " " << c.png;
    }
}

// The dump colours indices 0 to 191 from the character palette after each
// block; one palette offset gives exactly those.
TEST_F(Convert, KartTexturesOfTheSampleImageMatchTheDump) {
    rivtex::sample::rom_image sample;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({}, &sample, &error)) << error;
    const std::string rom = dir.file("sample.z64");
    const std::string karts = dir.file("karts");
    write_file(rom, sample.bytes);
    const ProcessResult dump = run_rivtex({"-d", karts, rom});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The catalogue tells which palette belongs to a block, which the sample's own list of blocks
    // is not asked for. The offsets are compared below, so that entry b means the same block in
    // both.
    const rivtex::rom::catalogue catalogue =
        rivtex::rom::read_catalogue(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()),
                                    rivtex::sample::kWheelPalette);
    ASSERT_EQ(catalogue.blocks.size(), sample.blocks.size());
    // The first block, one from the middle and the last one stand for all.
    for (size_t b : {size_t{0}, size_t{17}, sample.blocks.size() - 1}) {
        const rivtex::rom::texture_block &block = catalogue.blocks[b];
        ASSERT_EQ(block.offset, sample.blocks[b].offset);
        SCOPED_TRACE(hex(block.offset));
        const std::string png = dir.file(hex(block.offset) + "-converted.png");
        const ProcessResult r =
            convert({"to-png", "-f", "ci8", "-W", "64", "-H", "64", "-o", hex_arg(block.offset),
                     "-m", "-P", hex_arg(block.palette_offset), rom, png});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const decoded_png converted = decode_png_rgba(png);
        const decoded_png dumped = decode_png_rgba(karts + "/" + hex(block.offset) + ".png");
        ASSERT_TRUE(converted.ok && dumped.ok);
        ASSERT_EQ(converted.rgba.size(), 64u * 64 * 4);
        ASSERT_EQ(dumped.rgba.size(), converted.rgba.size());
        size_t compared = 0;
        for (size_t k = 0; k < 4096; ++k) {
            // The dump colours these indices from another palette, so they may differ here.
            if (sample.blocks[b].indices[k] >= 192)
                continue;
            ++compared;
            ASSERT_TRUE(std::equal(converted.rgba.begin() + 4 * k,
                                   converted.rgba.begin() + 4 * k + 4, dumped.rgba.begin() + 4 * k))
                << "pixel " << k;
        }
        // Keeps the test from passing on a block that has hardly any index below 192.
        EXPECT_GT(compared, 1000u);
    }
}

TEST_F(Convert, FailuresPrintOneLineAndWriteNothing) {
    const std::string data = dir.file("data.bin");
    write_file(data, filler(0x400, 0));
    Bytes indices(4096);
    // Varied data, so that the compressed block is long enough for the two cuts below to mean
    // different things.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k * k + k / 7);
    const Bytes block = packed(indices);
    const std::string good = dir.file("block.bin");
    write_file(good, concat({filler(0x10, 0xEE), block}));
    Bytes swapped = block;
    // Swaps the bytes of each pair in the magic, MIO0 to IM0O. The rest of the block stays as it
    // is, so the magic alone must lead to the message about byte order.
    std::copy_n("IM0O", 4, swapped.begin());
    const std::string im0o = dir.file("im0o.bin");
    write_file(im0o, concat({filler(0x10, 0xEE), swapped}));
    // Cut short: past what any 40 bytes can inflate to, and just short of
    // the last literals.
    const std::string cut = dir.file("cut.bin");
    write_file(cut, concat({filler(0x10, 0xEE), Bytes(block.begin(), block.begin() + 40)}));
    const std::string short_end = dir.file("short-end.bin");
    write_file(short_end, concat({filler(0x10, 0xEE), Bytes(block.begin(), block.end() - 5)}));
    Bytes forged = block;
    // Bytes 4 to 7 of a MIO0 header are the inflated size, here forged to 0xFFFFFFFF. It has to be
    // refused as corrupt, with the same single line as other damage.
    std::fill_n(forged.begin() + 4, 4, 0xFF);
    const std::string huge = dir.file("huge.bin");
    write_file(huge, concat({filler(0x10, 0xEE), forged}));
    const std::string small = dir.file("small.bin");
    // A valid block, but its 100 bytes are too few for the 4096 that a 64 x 64 i8 texture needs.
    write_file(small, concat({filler(0x10, 0xEE), packed(filler(100, 3))}));
    const std::string pal = dir.file("pal.bin");
    // 32 bytes are 16 entries: enough for ci4 at offset 0, too short for ci8, and too short for
    // ci4 at offset 1.
    write_file(pal, filler(32, 0xFF));
    const std::string rgba = rgba_png("rgba.png", 2, 2, filler(16, 0xFF));
    const std::string inexact = rgba_png("inexact.png", 2, 1, {255, 255, 255, 255, 1, 2, 3, 255});
    png_image_data image;
    image.width = 4;
    image.height = 2;
    image.color_type = PNG_COLOR_TYPE_PALETTE;
    image.palette.assign(3 * 256, 9);
    // Index 255 is the seventh of eight pixels in rows of four, hence (2, 1) in the message. The
    // file's own palette has 256 entries, so the index is valid there and fails for ci4 alone.
    image.samples = {0, 1, 2, 3, 4, 5, 255, 7};
    const std::string wide = write_png("wide.png", image);
    const std::string text = dir.file("text.png");
    write_text(text, "not a picture\n");
    Bytes png_bytes = read_file(wide);
    // The closing IEND chunk has 12 bytes, so this also cuts into what comes before it.
    png_bytes.resize(png_bytes.size() - 30);
    const std::string damaged = dir.file("damaged.png");
    write_file(damaged, png_bytes);
    const std::string missing = dir.file("missing.bin");
    const std::string out = dir.file("out");

    const std::vector<std::string> i8 = {"to-png", "-f", "i8", "-W", "16", "-H", "16"};
    const std::vector<std::string> i8_64 = {"to-png", "-f", "i8", "-W", "64", "-H", "64"};
    const std::vector<std::string> ci8 = {"to-png", "-f", "ci8", "-W", "64", "-H", "64"};
    // Takes the list by value, so the common arguments above stay unchanged for the next case.
    auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    // Many cases sit just past a limit. In the file of 0x400 bytes, texels at 0x301 and a palette
    // at 0x201 end one byte too late, and 0x3F1 leaves 15 bytes, one less than a MIO0 header.
    // Offsets near 0xFFFFFFFF would wrap round to small ends in 32 bits. 46341 x 46341 is
    // 2147488281, just over the largest int32_t. An empty start marks a message whose wording is
    // left open.
    const struct {
        std::vector<std::string> args;
        std::string err_start;
    } cases[] = {
        {with(i8, {"-o", "0x301", data, out}),
         "Error reading 0x100 texel bytes at 0x301 from \"" + data + "\": they pass the end"},
        {with(i8, {"-o", "0xFFFFFFFF", data, out}),
         "Error reading 0x100 texel bytes at 0xFFFFFFFF"},
        {with(i8, {"-m", "-o", "0x400", data, out}),
         "Error reading a MIO0 block at 0x400 of \"" + data + "\": the file ends at 0x400"},
        {with(i8, {"-m", data, out}), "Error no MIO0 block at 0x0 of \"" + data + "\""},
        {with(i8, {"-m", "-o", "0x10", data, out}), "Error no MIO0 block at 0x10"},
        {with(i8, {"-m", "-o", "0x3F1", data, out}), "Error no MIO0 block at 0x3F1"},
        {with(i8_64, {"-m", "-o", "16", im0o, out}),
         "Error the MIO0 block at 0x10 of \"" + im0o + "\" is byte-swapped (IM0O)"},
        {with(i8_64, {"-m", "-o", "16", cut, out}),
         "Error corrupt MIO0 block at 0x10 of \"" + cut + "\"\n"},
        {with(i8_64, {"-m", "-o", "16", short_end, out}),
         "Error corrupt MIO0 block at 0x10 of \"" + short_end + "\"\n"},
        {with(i8_64, {"-m", "-o", "16", huge, out}), "Error corrupt MIO0 block at 0x10"},
        {with(i8_64, {"-m", "-o", "16", small, out}),
         "Error the MIO0 block at 0x10 of \"" + small +
             "\" inflates to 0x64 bytes, fewer than the 0x1000 bytes of the texels"},
        {{"to-png", "-f", "i8", "-W", "0", "-H", "16", data, out},
         "Error invalid texture size 0 x 16"},
        {{"to-png", "-f", "i8", "-W", "16", "-H", "0", data, out},
         "Error invalid texture size 16 x 0"},
        {{"to-png", "-f", "rgba32", "-W", "65536", "-H", "32768", data, out},
         "Error invalid texture size 65536 x 32768"},
        {{"to-png", "-f", "i4", "-W", "0xFFFFFFFF", "-H", "1", data, out},
         "Error invalid texture size 4294967295 x 1"},
        {{"to-png", "-f", "ia1", "-W", "0x80000000", "-H", "1", data, out},
         "Error invalid texture size 2147483648 x 1"},
        {{"to-png", "-f", "i8", "-W", "46341", "-H", "46341", data, out},
         "Error invalid texture size 46341 x 46341"},
        {with(ci8, {"-P", "0x201", data, out}),
         "Error reading the palette of 256 entries at 0x201 from \"" + data +
             "\": it passes the end (0x400 bytes)"},
        {{"to-png", "-f", "ci4", "-W", "2", "-H", "2", "-P", "0xFFFFFFF0", data, out},
         "Error reading the palette of 16 entries at 0xFFFFFFF0"},
        {with(ci8, {"-p", pal, data, out}),
         "Error reading the palette of 256 entries at 0x0 from \"" + pal},
        {with(ci8, {"-p", missing, data, out}), "Error opening \"" + missing + "\": "},
        {with(i8, {missing, out}), "Error opening \"" + missing + "\": "},
        {{"to-raw", "-f", "ci8", rgba, out},
         rgba + ": not an indexed PNG file; name a palette with -p to match its colours"},
        {{"to-raw", "-f", "ci4", wide, out},
         wide + ": index 255 at pixel (2, 1) does not fit ci4; name a palette with -p"},
        {{"to-raw", "-f", "ci4", "-x", "-p", pal, inexact, out},
         inexact + ": 1 pixel is not in the palette; the first, at (1, 0), is #010203FF"},
        {{"to-raw", "-f", "ci8", "-p", pal, rgba, out},
         "Error reading the palette of 256 entries at 0x0 from \"" + pal},
        {{"to-raw", "-f", "ci4", "-p", pal, "-P", "1", rgba, out},
         "Error reading the palette of 16 entries at 0x1"},
        {{"to-raw", "-f", "ci4", "-p", missing, rgba, out}, "Error opening \"" + missing},
        {{"to-raw", "-f", "rgba16", text, out}, ""},
        {{"to-raw", "-f", "ci8", damaged, out}, ""},
        {{"to-raw", "-f", "ia8", missing, out}, ""},
    };
    // Taken after all inputs are written and before the first run, while no output exists.
    const std::set<std::string> files = names_in(dir.path().string());
    for (const auto &c : cases) {
        // Each case runs twice: without an output file, which must not appear, and with an old
        // one, which must keep its content.
        for (bool existing : {false, true}) {
            SCOPED_TRACE(c.err_start + (existing ? " (existing output)" : ""));
            if (existing)
                write_text(out, "old");
            const ProcessResult r = convert(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
            // One line break in all, and the next check puts it at the end, so the message is a
            // single complete line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
            // Where the wording is open, the message must at least name the input, which is
            // argument 3 in these cases.
            if (c.err_start.empty()) {
                EXPECT_NE(r.err.find(c.args[3]), std::string::npos) << r.err;
            }
            if (existing) {
                EXPECT_TRUE(read_file(out) == (Bytes{'o', 'l', 'd'}));
                // Removed so that the list of names matches again, and the next case starts
                // without an output.
                fs::remove(out);
            }
            EXPECT_EQ(names_in(dir.path().string()), files);
        }
    }
}

// The inputs are good here and the output path is not: twice it lies in a directory that does not
// exist, and once it is a directory itself.
TEST_F(Convert, OutputsThatCannotBeWritten) {
    const std::string data = dir.file("data.bin");
    write_file(data, filler(0x100, 0));
    const std::string png = rgba_png("in.png", 2, 2, filler(16, 0x80));
    const std::string nowhere = dir.file("no/such/dir/out");
    for (const auto &args :
         {std::vector<std::string>{"to-png", "-f", "ia8", "-W", "4", "-H", "4", data, nowhere},
          std::vector<std::string>{"to-raw", "-f", "rgba16", png, nowhere},
          std::vector<std::string>{"to-raw", "-f", "rgba16", png, dir.path().string()}}) {
        const ProcessResult r = convert(args);
        EXPECT_EQ(r.status, 1);
        // rfind from position 0 tests for a prefix. What follows the path is left open.
        EXPECT_EQ(r.err.rfind("Error writing \"" + args.back() + "\"", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(names_in(dir.path().string()), (std::set<std::string>{"data.bin", "in.png"}));
}

TEST_F(Convert, BadArgumentsPrintTheUsage) {
    const std::string in = dir.file("in.bin");
    // This file is not created, so the to-raw cases also show that the arguments are judged before
    // any input is opened.
    const std::string png = dir.file("in.png");
    const std::string out = dir.file("out");
    write_file(in, filler(0x1000, 0));
    // The numbers follow C: 08 is refused as octal, and 0x has no digits. 0x100000000 is one too
    // many for 32 bits, and -5 must not wrap to a large value. -P 0 counts as given although 0 is
    // also the default offset. In "-mi" the bad option is found inside a group, and --indexed is
    // found after the file names and reported by its short name.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "No command given: to-png or to-raw\n"},
        {{"convert", in, out}, "Unknown command \"convert\": to-png or to-raw\n"},
        {{"to-png", "-f", "rgba16", "-W", "4", "-H", "4", "-i", in, out},
         "-i writes indexed PNG files, for ci8 and ci4 only, not rgba16\n"},
        {{"to-raw", "-f", "ci8", "-i", png, out}, "Option -i is not an option of to-raw\n"},
        {{"to-raw", "-f", "ci8", "-o", "4", png, out}, "Option -o is not an option of to-raw\n"},
        {{"to-raw", "-f", "ci8", "-W", "4", png, out}, "Option -W is not an option of to-raw\n"},
        {{"to-png", "-f", "ci8", "-W", "4", "-H", "4", "-x", in, out},
         "Option -x is not an option of to-png\n"},
        {{"to-png", "-f", "png", "-W", "4", "-H", "4", in, out},
         "Unknown format \"png\": one of rgba16 rgba32 ia16 ia8 ia4 ia1 i8 i4 ci8 ci4\n"},
        {{"to-png", "-f", "i8", "-H", "4", in, out}, "to-png needs the size: -W WIDTH -H HEIGHT\n"},
        {{"to-png", "-W", "4", "-H", "4", in, out}, "No format given: -f FORMAT\n"},
        {{"to-png", "-f", "i8", "-W", "4", "-H", "4", in}, "to-png needs IN and OUT.png\n"},
        {{"to-raw", "-f", "i8", png}, "to-raw needs IN.png and OUT\n"},
        {{"to-raw", "-f", "i8", png, out, out}, "Only two files may be given: \"" + out + "\"\n"},
        {{"to-raw", "-q", png, out}, "rivtex-convert: invalid option -- 'q'\n"},
        {{"to-raw", "--frobnicate", png, out},
         "rivtex-convert: unrecognized option '--frobnicate'\n"},
        {{"to-raw", "-mi", "-f", "ci8", png, out}, "Option -i is not an option of to-raw\n"},
        {{"to-raw", "--format=ci8", png, out, "--indexed"},
         "Option -i is not an option of to-raw\n"},
        {{"to-png", "-f", "i8", "-W", "12abc", "-H", "4", in, out},
         "Option -W needs a number from 0 to 0xFFFFFFFF: \"12abc\"\n"},
        {{"to-png", "-f", "i8", "-W", "-5", "-H", "4", in, out},
         "Option -W needs a number from 0 to 0xFFFFFFFF: \"-5\"\n"},
        {{"to-png", "-f", "i8", "-W", "4", "-H", "4", "-o", "0x", in, out},
         "Option -o needs a number from 0 to 0xFFFFFFFF: \"0x\"\n"},
        {{"to-png", "-f", "i8", "-W", "4", "-H", "4", "-o", "0x100000000", in, out},
         "Option -o needs a number from 0 to 0xFFFFFFFF: \"0x100000000\"\n"},
        {{"to-png", "-f", "ci4", "-W", "4", "-H", "4", "-P", "08", in, out},
         "Option -P needs a number from 0 to 0xFFFFFFFF: \"08\"\n"},
        {{"to-png", "-f", "i8", "-W", "4", "-H", "4", "-p", in, in, out},
         "-p and -P give a palette, for ci8 and ci4 only, not i8\n"},
        {{"to-raw", "-f", "rgba16", "-P", "0", png, out},
         "-p and -P give a palette, for ci8 and ci4 only, not rgba16\n"},
        {{"to-raw", "-f", "ci8", "-P", "0", png, out},
         "to-raw reads a palette only from a file named with -p\n"},
        {{"to-raw", "-f"}, "rivtex-convert: option requires an argument -- 'f'\n"},
        {{"to-raw", png, out, "--format"},
         "rivtex-convert: option '--format' requires an argument\n"},
    };
    for (const auto &c : cases) {
        const ProcessResult r = convert(c.args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.out, "");
        // The reason comes first and the usage right behind it, both on standard error.
        EXPECT_EQ(r.err.substr(0, c.reason.size() + kUsageStart.size()), c.reason + kUsageStart)
            << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.reason;
    }
    // Asking for help is no failure: the usage goes to standard output with status 0. The last
    // case has a format and both files, and still must not write anything.
    for (const auto &args :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"to-raw", "-h"}, std::vector<std::string>{"to-raw", "--help"},
          std::vector<std::string>{"to-png", "-f", "ci8", "-h", in, out}}) {
        const ProcessResult r = convert(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, kUsageStart.size()), kUsageStart);
        EXPECT_FALSE(fs::exists(out));
    }
    // Octal as C reads it: 010 is 8 texels.
    const ProcessResult octal =
        convert({"to-png", "-f", "i8", "-W", "010", "-H", "1", "-o", "0x10", in, out});
    ASSERT_EQ(octal.status, 0) << octal.err;
    png_image_data image;
    ASSERT_TRUE(read_png_file(out, &image));
    // Read as decimal, 010 would have given a width of 10.
    EXPECT_EQ(image.width, 8u);
}

}  // namespace
