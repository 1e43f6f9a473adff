// Files as image editors save them, and character sheets, as a user meets
// them: dump, list the sheets, edit, import, dump again.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "rom/layout.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/sample_import.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Offset in the image of the palette most tests here work with; in hex it also names the palette
// and sheet files, as in sheet-1E006C.png.
constexpr uint32_t kFirstPalette = 0x1E006C;

// Writes the samples as given, so 16-bit callers must supply two bytes a sample, high byte first.
// A failed ASSERT leaves this helper only, not the test that called it.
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

// Widens a 5-bit code to 8 bits, rounding down: 1 gives 8, 2 gives 16 (510 / 31), 31 gives 255.
unsigned expand5(unsigned c) {
    return c * 255 / 31;
}

// The 5-bit code of a 16-bit sample, stated apart from the program: the code
// whose expansion times 257 is nearest, the lower on a tie.
unsigned code_of_16(unsigned v) {
    // Starting from 0 and replacing only on a strictly smaller distance keeps the lower code on a
    // tie. Codes 0 and 1 stand for 0 and 2056, so 1028 is equally far from both and stays 0, while
    // 1029 becomes 1. The casts to int keep the differences from wrapping as unsigned values.
    unsigned best = 0;
    for (unsigned c = 1; c < 32; ++c) {
        if (std::abs(static_cast<int>(expand5(c) * 257) - static_cast<int>(v)) <
            std::abs(static_cast<int>(expand5(best) * 257) - static_cast<int>(v)))
            best = c;
    }
    return best;
}

// The same search on 8-bit values, for comparison with the 16-bit one: 4 lies midway between 0 and
// 8 and gives code 0, 5 gives code 1.
unsigned code_of_8(unsigned v) {
    unsigned best = 0;
    for (unsigned c = 1; c < 32; ++c) {
        if (std::abs(static_cast<int>(expand5(c)) - static_cast<int>(v)) <
            std::abs(static_cast<int>(expand5(best)) - static_cast<int>(v)))
            best = c;
    }
    return best;
}

// Adds nothing to its base but a suite name, and serves as the base of Sheets.
class EditorFiles : public SampleImportTest {};

// A palette file saved with 16 bits a channel: each entry the code of all
// its bits.
TEST_F(EditorFiles, A16BitPaletteFileTakesTheCodesOfItsSixteenBits) {
    // The first two pairs straddle a boundary. 1028 and 1029 fall to codes 0 and 1; 32639 is
    // midway between 31611 (code 15) and 33667 (code 16), so it gives 15, and 32640 gives 16.
    const unsigned values[] = {1028, 1029, 32639, 32640, 2055, 65279, 40000, 12345};
    Bytes samples;
    std::vector<unsigned> codes;
    for (unsigned k = 0; k < 192; ++k) {
        for (unsigned c = 0; c < 3; ++c) {
            // The step of 3 gives the channels of one entry different values, so swapped channels
            // would be noticed: entry 0 takes 1028, 32640 and 40000.
            const unsigned v = values[(k + 3 * c) % 8];
            // PNG stores 16-bit samples with the high byte first.
            samples.insert(samples.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            codes.push_back(code_of_16(v));
        }
        samples.insert(samples.end(), {0xFF, 0xFF});
    }
    write_png(karts + "/palette-1E006C.png", 16, 12, PNG_COLOR_TYPE_RGBA, samples, 16);
    const ProcessResult r = import({"-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = read_file(out_path);
    for (unsigned k = 0; k < 192; ++k) {
        // Palette entries are two bytes each in the image, high byte first.
        const unsigned texel = out[kFirstPalette + 2 * k] << 8 | out[kFirstPalette + 2 * k + 1];
        // Five bits each of red, green and blue, with the alpha bit lowest and set. Entry 0 has
        // the codes 0, 16 and 19, which make 1024 + 38 + 1 = 1063.
        EXPECT_EQ(texel, codes[3 * k] << 11 | codes[3 * k + 1] << 6 | codes[3 * k + 2] << 1 | 1)
            << "entry " << k;
    }
}

// Saved without alpha, the background comes back opaque: imported as it is,
// with one warning for the file.
TEST_F(EditorFiles, AnEditSavedWithoutAlphaIsImportedWithAWarning) {
    const uint32_t offset = group(kFirstPalette)[1];
    const Bytes rgba = pixels_of(png(offset));
    Bytes rgb;
    size_t transparent = 0;
    for (size_t k = 0; k < rgba.size(); k += 4) {
        // The colours under transparent pixels are kept and only the alpha is dropped, so those
        // pixels turn into opaque background.
        rgb.insert(rgb.end(), {rgba[k], rgba[k + 1], rgba[k + 2]});
        transparent += rgba[k + 3] < 128;
    }
    // More than one, because the expected message says "pixels" in the plural.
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
    // Searching from the end of the first warning must find the next one at that very position:
    // another warning follows directly, with nothing in between.
    EXPECT_EQ(r.err.find("Warning", warning.size()), warning.size()) << r.err;

    // One transparent pixel left: meant, and said nothing about.
    Bytes one = rgba;
    // Makes the whole picture opaque before the first pixel alone is made transparent again.
    for (size_t k = 0; k < one.size(); k += 4)
        one[k + 3] = 255;
    one[3] = 0;
    write_png(png(offset), 64, 64, PNG_COLOR_TYPE_RGBA, one);
    const ProcessResult kept = import({"-n"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    // Other messages about the picture may still appear, so only the absence of this text is
    // checked.
    EXPECT_EQ(kept.err.find("no pixel is transparent"), std::string::npos) << kept.err;
}

// Every channel of a 16-bit edit takes the code nearest its 16-bit value,
// alpha opaque from 32768; the values chosen are those where cutting to 8
// bits first gives another code.
TEST_F(EditorFiles, A16BitEditTakesTheCodesOfItsSixteenBits) {
    // Collects the 16-bit values whose code changes if they pass through 8 bits first, either by
    // cutting or by rounding. 1029 is one: its own code is 1, but both ways give 4, whose code is
    // 0.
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
        // Rows 48 to 63 repeat the colours of rows 0 to 15, so the colours of the two transparent
        // rows are also seen opaque.
        const uint32_t colour = k / 64 % 48;  // 48 colours, one a row
        // Rows 0 and 1 sit just below the threshold and row 2 exactly on it, which pins down the
        // boundary; the rest is fully opaque.
        const unsigned alpha = k / 64 < 2 ? 32767 : k / 64 == 2 ? 32768 : 65535;
        for (uint32_t c = 0; c < 3; ++c) {
            // Spreads 144 picks, three channels for each of 48 colours, evenly over the list. The
            // highest index is 143 * size / 144, which stays below the size.
            const unsigned v = tricky[(colour * 3 + c) * tricky.size() / 144];
            samples.insert(samples.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            // The expectation is in the form of a dump: the 5-bit code widened to 8 bits.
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
    // Wrong pixels are counted so that a failure gives one message, not thousands.
    size_t wrong = 0;
    for (size_t k = 0; k < now.size(); k += 4) {
        // Where a pixel is expected to be transparent only its alpha is compared, not the colour
        // under it.
        const bool opaque = expected[k + 3] == 255;
        wrong +=
            now[k + 3] != expected[k + 3] ||
            (opaque && !std::equal(now.begin() + k, now.begin() + k + 3, expected.begin() + k));
    }
    EXPECT_EQ(wrong, 0u);
}

// An image as an editor may save a sheet: RGBA, indexed (entries with
// alpha in tRNS) or 16-bit RGBA; with text, a rivtex-sheet tEXt chunk
// right after IHDR.
enum class kind { rgba, indexed, rgba16 };

// The pixels come in as 8-bit RGBA whatever the kind, and are converted here. With an empty text
// the file is left without the chunk, as after an editor that drops it.
void write_picture(const std::string &path, uint32_t width, uint32_t height, const Bytes &rgba,
                   kind k, const std::string &text = "") {
    png_image_data image;
    image.width = width;
    image.height = height;
    if (k == kind::rgba) {
        image.color_type = PNG_COLOR_TYPE_RGBA;
        image.samples = rgba;
    } else if (k == kind::rgba16) {
        image.color_type = PNG_COLOR_TYPE_RGBA;
        image.bit_depth = 16;
        for (const uint8_t v : rgba)
            image.samples.insert(image.samples.end(), {v, v});  // v * 257
    } else {
        image.color_type = PNG_COLOR_TYPE_PALETTE;
        // Maps each distinct colour, alpha included, to its palette index, numbered in the order
        // of first appearance.
        std::map<uint32_t, uint8_t> entries;
        for (size_t k = 0; k < rgba.size(); k += 4) {
            const uint32_t colour =
                rgba[k] << 24 | rgba[k + 1] << 16 | rgba[k + 2] << 8 | rgba[k + 3];
            // The size is read before anything is inserted, so the first colour gets 0 and each
            // new one the next number. For a colour already present the map stays as it is and at
            // refers to its old entry.
            const auto [at, fresh] =
                entries.try_emplace(colour, static_cast<uint8_t>(entries.size()));
            // Indices are one byte, so the picture may have at most 256 colours; a 257th would
            // wrap to index 0.
            ASSERT_LE(entries.size(), 256u);
            if (fresh) {
                // Both lists grow together, so that entry n has its colour at 3 * n and its alpha
                // at n.
                image.palette.insert(image.palette.end(), {rgba[k], rgba[k + 1], rgba[k + 2]});
                image.palette_alpha.push_back(rgba[k + 3]);
            }
            image.samples.push_back(at->second);
        }
    }
    ASSERT_TRUE(write_png_file(path, image)) << path;
    if (text.empty())
        return;
    const Bytes file = read_file(path);
    const std::vector<png_chunk> chunks = parse_png_chunks(file);
    ASSERT_FALSE(chunks.empty());
    Bytes data(text.begin(), text.end());
    const std::string keyword = "rivtex-sheet";
    // A tEXt chunk is a keyword, a zero byte and the text. Thirteen zeros go in front and the 12
    // letters of the keyword overwrite all but the last, which remains as the separator.
    data.insert(data.begin(), keyword.size() + 1, 0);
    std::copy(keyword.begin(), keyword.end(), data.begin());
    const Bytes chunk = make_png_chunk("tEXt", data);
    // A chunk has 12 bytes besides its data: length, type and CRC, four each. With IHDR at 8 and
    // its 13 bytes of data, the new chunk goes in at 33.
    const size_t after_header = chunks[0].offset + 12 + chunks[0].data.size();
    Bytes with(file.begin(), file.begin() + static_cast<ptrdiff_t>(after_header));
    with.insert(with.end(), chunk.begin(), chunk.end());
    with.insert(with.end(), file.begin() + static_cast<ptrdiff_t>(after_header), file.end());
    write_file(path, with);
}

// Returns the text of the first tEXt chunk without checking its keyword: the 13 skipped bytes are
// "rivtex-sheet" and its zero byte. Without such a chunk the result is empty, which write_picture
// in turn takes as no text.
std::string sheet_text_of(const std::string &path) {
    for (const png_chunk &c : parse_png_chunks(read_file(path))) {
        if (c.type == "tEXt")
            return std::string(c.data.begin() + 13, c.data.end());
    }
    return "";
}

// A decoded image of any size, four bytes a pixel, rows from the top without padding.
struct picture {
    uint32_t width = 0, height = 0;
    Bytes rgba;

    // Cell n of a sheet of `columns`, 64 x 64 RGBA.
    Bytes cell(uint32_t n, uint32_t columns) const {
        Bytes out;
        for (uint32_t y = 0; y < 64; ++y) {
            // Cells count from 0 here, left to right and then down. In a sheet of 8 columns, cell
            // 9 starts at pixel (64, 64). Each row copied is 256 bytes, 64 pixels of four.
            const size_t at = ((n / columns * 64 + y) * width + n % columns * 64) * 4;
            out.insert(out.end(), rgba.begin() + at, rgba.begin() + at + 256);
        }
        return out;
    }
};

// A file that cannot be decoded fails the test, but the picture is still returned, so callers go
// on with whatever it holds.
picture picture_of(const std::string &path) {
    const decoded_png png = decode_png_rgba(path);
    EXPECT_TRUE(png.ok) << path;
    return {png.width, png.height, png.rgba};
}

// A decal: rows 28 to 35 of every cell painted a blue no palette of the
// sample has, over the kart's opaque pixels.
void paint_decal(picture *sheet) {
    // Changes colours only and leaves every alpha alone, so the outline of each frame stays as it
    // was. All colours are widened 5-bit codes, which lets them come back from an import and a
    // dump exactly.
    for (uint32_t y = 0; y < sheet->height; ++y) {
        // Taking y within its cell repeats the band in every row of cells.
        if (y % 64 < 28 || y % 64 > 35)
            continue;
        for (uint32_t x = 0; x < sheet->width; ++x) {
            uint8_t *p = sheet->rgba.data() + (size_t{y} * sheet->width + x) * 4;
            if (p[3] == 255) {
                p[0] = static_cast<uint8_t>(expand5(2));
                // Green steps up every 16 pixels across a cell, from code 4 to code 7, so the
                // decal has four colours and a shift sideways would show.
                p[1] = static_cast<uint8_t>(expand5(4 + x % 64 / 16));
                p[2] = static_cast<uint8_t>(expand5(30));
            }
        }
    }
}

class Sheets : public EditorFiles {
  protected:
    // The base goes first, since the run below needs the ROM and the directory it works on.
    // rivtex-list -s then puts the sheets into karts, beside the files of the single textures.
    void SetUp() override {
        EditorFiles::SetUp();
        const ProcessResult r = run_process({RIVTEX_LIST_EXE, "-s", karts, rom_path});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string sheet(uint32_t palette) const { return karts + "/sheet-" + hex(palette) + ".png"; }

    // The -v line of a texture taken from its cell.
    static std::string cell_name(uint32_t offset, uint32_t palette, size_t cell) {
        // Cells are numbered from 1 in messages, so callers that count from 0 add one.
        return hex(offset) + " (sheet-" + hex(palette) + ".png, cell " + std::to_string(cell) + ")";
    }

    // Checks what a refusal has in common: status 1, nothing on standard output and no image.
    // Returns the error text for the caller to compare. It needs out_path to be absent beforehand,
    // so a test that has imported successfully must remove it first.
    std::string refused(const ProcessResult &r) const {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out_path));
        return r.err;
    }
};

// rivtex -d, rivtex-list -s and rivtex-import give the image back, the
// dump's files left beside the sheets; on the sample and on a random one.
TEST_F(Sheets, TheRoundTripGivesTheImageBack) {
    rivtex::sample::rom_image random;
    std::string error;
    // A second image with 60 textures, so that the round trip does not rest on one layout.
    ASSERT_TRUE(rivtex::sample::build_rom({60, 0x800000, 977}, &random, &error)) << error;
    const std::string random_rom = dir.file("random.z64"), random_karts = dir.file("random");
    write_file(random_rom, random.bytes);
    dump(random_rom, random_karts);
    ASSERT_EQ(run_process({RIVTEX_LIST_EXE, "-s", random_karts, random_rom}).status, 0);
    const struct {
        std::string rom, karts;
        Bytes bytes;
    } images[] = {{rom_path, karts, sample.bytes}, {random_rom, random_karts, random.bytes}};
    for (const auto &image : images) {
        // Both with and without -p, an import of untouched files must change nothing.
        for (const char *palettes : {"-v", "-pv"}) {
            SCOPED_TRACE(image.rom + " " + palettes);
            const ProcessResult r =
                run_import({palettes, "-d", image.karts, "-o", out_path, image.rom});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // Shows that the texture was taken from its sheet although its own file lies beside
            // it.
            EXPECT_NE(r.out.find(" (sheet-1E006C.png, cell 1): unchanged\n"), std::string::npos)
                << r.out;
            // The whole image is compared, so a stray byte outside the textures would be caught as
            // well.
            EXPECT_TRUE(read_file(out_path) == image.bytes);
        }
    }
}

// A decal painted once across a character's sheet, the dump's files left
// where they are, re-dumps on every frame; -v names each cell.
TEST_F(Sheets, ADecalPaintedAcrossASheetComesBackOnEveryFrame) {
    // The order matters: frames[n] is in cell n + 1 of the sheet, which is what the checks below
    // rely on.
    const std::vector<uint32_t> frames = group(kFirstPalette);
    picture painted = picture_of(sheet(kFirstPalette));
    paint_decal(&painted);
    // The original text is put back with the painted picture, so the sheet still counts as the one
    // made for this image.
    write_picture(sheet(kFirstPalette), painted.width, painted.height, painted.rgba, kind::rgba,
                  sheet_text_of(sheet(kFirstPalette)));
    const ProcessResult r = import({"-p", "-x", "-v", "-o", out_path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t n = 0; n < frames.size(); ++n) {
        const std::string line = cell_name(frames[n], kFirstPalette, n + 1) + ": ";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << r.out;
        // A changed texture has a number after the colon, an untouched one the word "unchanged".
        // The cast is needed because isdigit is undefined for negative char values.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(r.out[at + line.size()])))
            << "every frame changed: " << r.out.substr(at, 60);
    }
    const std::string again = dir.file("again");
    dump(out_path, again);
    for (size_t n = 0; n < frames.size(); ++n) {
        // Compares each new dump with the painted cell itself, so the decal must survive without
        // any colour being shifted.
        EXPECT_TRUE(pixels_of(again + "/" + hex(frames[n]) + ".png") ==
                    painted.cell(static_cast<uint32_t>(n), painted.width / 64))
            << hex(frames[n]);
    }
}

// A sheet that is not this image's is refused, naming it and what differs,
// and nothing is written.
TEST_F(Sheets, ASheetOfAnotherImageIsRefused) {
    const std::string first = sheet(kFirstPalette);
    const picture original = picture_of(first);
    const std::string text = sheet_text_of(first);
    const std::string name = "sheet-1E006C.png";
    const std::vector<uint32_t> frames = group(kFirstPalette);
    // A text that is right but for the third offset, moved by 4: the refusal has to point to cell
    // 3 and give both offsets.
    std::string others = "v1 1E006C";
    for (size_t n = 0; n < frames.size(); ++n)
        others += " " + hex(frames[n] + (n == 2 ? 4 : 0));
    // Each case replaces the first sheet by a bad one and gives the line expected for it. They run
    // in order on the same file.
    const struct {
        const char *what;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {"another character's sheet", [&] { write_file(first, read_file(sheet(0x2728A0))); },
         name + ": made for the palette at 0x2728A0, not 0x1E006C\n"},
        {"another image's blocks",
         [&] {
             write_picture(first, original.width, original.height, original.rgba, kind::rgba,
                           others);
         },
         name + ": made for another image: cell 3 is the texture at 0x" + hex(frames[2] + 4) +
             " there, 0x" + hex(frames[2]) + " here\n"},
        {"fewer blocks",
         [&] {
             // Cuts the text at its last space, which removes the last offset and leaves one
             // texture too few.
             write_picture(first, original.width, original.height, original.rgba, kind::rgba,
                           text.substr(0, text.rfind(' ')));
         },
         name + ": made for another image: it holds " + std::to_string(frames.size() - 1) +
             " textures, palette 0x1E006C colours " + std::to_string(frames.size()) + "\n"},
        {"a text of another form",
         [&] {
             write_picture(first, original.width, original.height, original.rgba, kind::rgba,
                           "v2 1E006C");
         },
         name + ": its rivtex-sheet text is not of the form \"v1 <PALETTE> <OFFSET> ...\"\n"},
        {"cut to one cell",
         [&] {
             // The text is intact and only the picture is too small, so this refusal rests on the
             // size alone.
             write_picture(first, 64, 64, original.cell(0, original.width / 64), kind::rgba, text);
         },
         name + ": image is 64 x 64, the sheet of palette 0x1E006C's " +
             std::to_string(frames.size()) + " textures is " + std::to_string(original.width) +
             " x 64\n"},
        {"a header claiming 60000 x 60000, not decoded",
         [&] {
             // Starts from the file the case before left, a 64 x 64 picture that has its text.
             // Moved behind the last case it would find no text, and the message would gain the
             // remark about that.
             const Bytes file = read_file(first);
             const std::vector<png_chunk> chunks = parse_png_chunks(file);
             Bytes header = chunks[0].data;
             for (const size_t at : {0, 4}) {
                 // Width is at 0 and height at 4 in the IHDR data, each four bytes with the
                 // highest first: 0xEA60 is 60000.
                 header[at] = 0, header[at + 1] = 0, header[at + 2] = 0xEA, header[at + 3] = 0x60;
             }
             Bytes patched(file.begin(), file.begin() + 8);
             // The chunk is built anew because a PNG chunk ends in a CRC over its type and data,
             // which the new size changes.
             const Bytes ihdr = make_png_chunk("IHDR", header);
             patched.insert(patched.end(), ihdr.begin(), ihdr.end());
             // Skips the 8 bytes of the signature and the 25 of the old IHDR: 13 of data and 12
             // around them.
             patched.insert(patched.end(), file.begin() + 8 + 25, file.end());
             write_file(first, patched);
         },
         name + ": image is 60000 x 60000, the sheet of palette 0x1E006C's " +
             std::to_string(frames.size()) + " textures is " + std::to_string(original.width) +
             " x 64\n"},
        {"cut to one cell, without the text",
         [&] { write_picture(first, 64, 64, original.cell(0, original.width / 64), kind::rgba); },
         name + ": image is 64 x 64, the sheet of palette 0x1E006C's " +
             std::to_string(frames.size()) + " textures is " + std::to_string(original.width) +
             " x 64 (and it has no rivtex-sheet text)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // One bad sheet stops the whole import, though the files of the single textures are still
        // there and untouched.
        EXPECT_EQ(refused(import({"-o", out_path})),
                  c.line + "Nothing written: 1 sheet could not be imported\n");
    }
}

// Files named like sheets that are not read are named.
TEST_F(Sheets, StraySheetNamesAreWarnedAbout) {
    if (kOnWindows)
        GTEST_SKIP() << "Windows file names ignore case, so sheet-1e006c.png is the sheet itself";
    // The contents are no PNG at all: the warnings come from the names, and the run still
    // succeeds.
    write_file(karts + "/sheet-1e006c.png", {'x'});
    write_file(karts + "/sheet-123.png", {'x'});
    const ProcessResult r = import({"-n"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The complete output is compared, so the sheets that belong here must cause no warning.
    EXPECT_EQ(r.err,
              "Warning: sheet-123.png: no texture is coloured through a palette at 0x123\n"
              "Warning: sheet-1e006c.png: not read; the sheet of the palette at 0x1E006C is read "
              "from sheet-1E006C.png\n");
}

// Of a file and a cell, an untouched copy gives way to the edit beside it;
// two edits must agree.
TEST_F(Sheets, AnUntouchedCopyGivesWayAndTwoEditsMustAgree) {
    const std::vector<uint32_t> frames = group(kFirstPalette);
    const std::string text = sheet_text_of(sheet(kFirstPalette));
    const picture original = picture_of(sheet(kFirstPalette));
    const uint32_t columns = original.width / 64;
    picture painted = original;
    paint_decal(&painted);
    Bytes flipped = original.cell(1, columns);  // the second frame mirrored: other pixels
    for (uint32_t y = 0; y < 64; ++y)
        std::reverse(reinterpret_cast<uint32_t *>(flipped.data()) + y * 64,
                     reinterpret_cast<uint32_t *>(flipped.data()) + y * 64 + 64);
    const std::string file = png(frames[1]), cell = cell_name(frames[1], kFirstPalette, 2);
    // Saves a picture as the sheet with its proper text, so that only the pixels decide whether it
    // counts as edited.
    const auto sheet_of = [&](const picture &p) {
        write_picture(sheet(kFirstPalette), p.width, p.height, p.rgba, kind::rgba, text);
    };
    const struct {
        const char *what;
        std::function<void()> make;
        std::string taken;  // the -v name of the second frame
        Bytes second;       // what it re-dumps to
    } cases[] = {
        {"an edited file beside the untouched sheet",
         [&] { write_picture(file, 64, 64, flipped, kind::rgba); }, hex(frames[1]) + ".png",
         flipped},
        {"an edited sheet beside the untouched file", [&] { sheet_of(painted); }, cell,
         painted.cell(1, columns)},
        {"two edits that agree",
         [&] {
             sheet_of(painted);
             // Stored as an indexed file while the sheet is RGBA: agreement is a matter of pixels,
             // not of how the file is encoded. The file is then the one named.
             write_picture(file, 64, 64, painted.cell(1, columns), kind::indexed);
         },
         hex(frames[1]) + ".png", painted.cell(1, columns)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The dump restores the files of the single textures and the next line the sheet, so no
        // case sees the edit of the one before.
        dump(rom_path, karts);
        sheet_of(original);
        c.make();
        const ProcessResult r = import({"-p", "-v", "-o", out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        // The leading line break makes the name match only at the start of a line.
        EXPECT_NE(r.out.find("\n" + c.taken + ": "), std::string::npos) << r.out;
        const std::string again = dir.file("again");
        dump(out_path, again);
        EXPECT_TRUE(pixels_of(again + "/" + hex(frames[1]) + ".png") == c.second);
        fs::remove_all(again);
        // Besides clearing the way for the next case, this is needed by refused() after the loop,
        // which expects no image to exist.
        fs::remove(out_path);
    }

    // Now both are edited, each in its own way, so neither can give way to the other.
    sheet_of(painted);
    write_picture(file, 64, 64, flipped, kind::rgba);
    const Bytes edit = painted.cell(1, columns);
    size_t first = 0;
    // Finds the first pixel, in scan order, on which the edits disagree. Two transparent pixels
    // agree whatever colour lies under them; two opaque ones need the same colour; one of each is
    // a difference.
    while (first < 4096 && (flipped[4 * first + 3] < 128) == (edit[4 * first + 3] < 128) &&
           (flipped[4 * first + 3] < 128 ||
            std::equal(flipped.begin() + 4 * first, flipped.begin() + 4 * first + 3,
                       edit.begin() + 4 * first)))
        ++first;
    EXPECT_EQ(refused(import({"-p", "-o", out_path})),
              hex(frames[1]) + ".png and " + cell + " are both edited and differ, first at (" +
                  std::to_string(first % 64) + ", " + std::to_string(first / 64) +
                  "): keep one edit, or make them the same\nNothing written: 1 texture could "
                  "not be imported\n");
}

// Saved by an editor that drops the text, a sheet of the grid's size is
// taken cell by cell in scan order, with a warning; indexed and 16-bit
// sheets come back as RGBA ones do, and a cell saved without alpha is warned
// about as a file is.
TEST_F(Sheets, SheetsAsEditorsSaveThem) {
    const std::vector<uint32_t> frames = group(kFirstPalette);
    const picture original = picture_of(sheet(kFirstPalette));
    const uint32_t columns = original.width / 64;
    const std::string text = sheet_text_of(sheet(kFirstPalette));
    picture painted = original;
    paint_decal(&painted);
    const std::string name = "sheet-1E006C.png";
    const std::string no_text = "Warning: " + name +
                                ": no rivtex-sheet text (an editor may drop it): its cells are "
                                "taken as palette 0x1E006C's textures in scan order\n";
    for (const kind k : {kind::rgba, kind::indexed, kind::rgba16}) {
        SCOPED_TRACE(static_cast<int>(k));
        // Saved without the text argument, so every round must give the warning about missing
        // text, and no other.
        write_picture(sheet(kFirstPalette), painted.width, painted.height, painted.rgba, k);
        const ProcessResult r = import({"-p", "-o", out_path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, no_text);
        const std::string again = dir.file("again");
        dump(out_path, again);
        for (size_t n = 0; n < frames.size(); ++n) {
            EXPECT_TRUE(pixels_of(again + "/" + hex(frames[n]) + ".png") ==
                        painted.cell(static_cast<uint32_t>(n), columns))
                << hex(frames[n]);
        }
        // Removed so that the next round cannot pass on files dumped by this one.
        fs::remove_all(again);
    }

    // Cells past the last are ignored; one cell saved opaque all over.
    const Bytes second = original.cell(1, columns);
    // Counts the transparent pixels of the second cell before they are made opaque, for the number
    // in the warning.
    size_t transparent = 0;
    for (size_t k = 3; k < second.size(); k += 4)
        transparent += second[k] == 0;
    picture mixed = original;
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            // The 64 skips the first cell: what is edited is cell 1 counted from 0, which the
            // warning calls cell 2.
            const size_t at = (size_t{y} * mixed.width + 64 + x) * 4;
            mixed.rgba[at + 3] = 255;
        }
    }
    // Only a last row that is not full has a cell without a texture. If it is full, the last pixel
    // belongs to a texture and must be left alone.
    if (frames.size() % columns != 0) {
        const size_t past = (size_t{original.height - 1} * original.width + original.width - 1) * 4;
        // Flipping all bits of red is sure to change the pixel, and it is made opaque, so it would
        // count as an edit if the cell were read.
        mixed.rgba[past] ^= 0xFF;
        mixed.rgba[past + 3] = 255;
    }
    // This time the text is kept, so the warning about the opaque cell is the first thing printed.
    write_picture(sheet(kFirstPalette), mixed.width, mixed.height, mixed.rgba, kind::rgba, text);
    const ProcessResult r = import({"-n"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warning = "Warning: " + cell_name(frames[1], kFirstPalette, 2) +
                                ": no pixel is transparent, and " + std::to_string(transparent) +
                                " pixels transparent in the texture become opaque (saved "
                                "without alpha?)\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
}

// Groups of more than eight take rows; the cells past the last texture are
// ignored whatever they hold.
TEST(SheetCells, CellsPastTheLastAreIgnored) {
    TempDir dir;
    const std::string rom = dir.file("rom.z64"), karts = dir.file("karts");
    rivtex::sample::rom_image image;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({80, 0x800000, 2}, &image, &error)) << error;
    write_file(rom, image.bytes);
    ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
    ASSERT_EQ(run_process({RIVTEX_LIST_EXE, "-s", karts, rom}).status, 0);
    // Counts the cells painted over. The check after the loop fails if there were none, since the
    // test would then prove nothing.
    size_t past = 0;
    for (const auto &entry : fs::directory_iterator(karts)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("sheet-", 0) != 0) {
            // With the single files gone, the sheets are the only source left. The final line
            // still reports 0 textures without a PNG file, so a cell counts as one.
            fs::remove(entry.path());  // the cells alone
            continue;
        }
        picture sheet = picture_of(entry.path().string());
        const std::string text = sheet_text_of(entry.path().string());
        // The text is "v1", the palette and one offset for each texture, so it has one space more
        // than it has textures: "v1 1E006C A B C" has four spaces and three cells.
        const size_t cells = static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) - 1;
        for (size_t cell = cells; cell < size_t{sheet.width / 64} * (sheet.height / 64); ++cell) {
            ++past;
            for (uint32_t y = 0; y < 64; ++y) {
                for (uint32_t x = 0; x < 64; ++x) {
                    uint8_t *p =
                        sheet.rgba.data() +
                        ((cell / 8 * 64 + y) * size_t{sheet.width} + cell % 8 * 64 + x) * 4;
                    // Opaque and unlike any kart, so a cell that was read by mistake would be
                    // reported as changed or warned about.
                    p[0] = static_cast<uint8_t>(x * 4), p[1] = 200, p[2] = 7, p[3] = 255;
                }
            }
        }
        write_picture(entry.path().string(), sheet.width, sheet.height, sheet.rgba, kind::rgba,
                      text);
    }
    ASSERT_GT(past, 0u);
    const ProcessResult r = run_import({"-n", "-d", karts, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // All 80 textures must count as unchanged, with the painted cells ignored and no warning
    // given.
    EXPECT_EQ(r.out, "Would import 0 textures (80 unchanged, 0 without a PNG file)\n");
}

// A texture that repeats another has a cell of its own, and a character of
// one texture a 64 x 64 sheet; each cell edited alone comes back alone.
TEST(SheetCells, RepeatsAndAGroupOfOne) {
    TempDir dir;
    const std::string rom = dir.file("rom.z64"), karts = dir.file("karts"),
                      out = dir.file("out.z64");
    // This image is laid out by hand, because the test needs a repeated texture and a palette with
    // just one.
    Bytes image(0x800000, 0);
    const uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(header, header + 4, image.begin());
    // Every character palette is filled in, not only the two whose sheets are looked at.
    for (size_t p = 0; p < 8; ++p) {
        const Bytes palette = rivtex::sample::character_palette(static_cast<int>(p));
        std::copy(palette.begin(), palette.end(), image.begin() + rivtex::character_palettes[p]);
    }
    const Bytes wheel = rivtex::sample::wheel_palette();
    std::copy(wheel.begin(), wheel.end(), image.begin() + rivtex::sample::kWheelPalette);
    const struct {
        uint32_t offset;
        uint32_t seed;
    } placed[] = {{0x150000, 5}, {0x158000, 5}, {0x160000, 6}, {0x200000, 7}};
    for (const auto &p : placed) {
        const Bytes indices = rivtex::sample::draw_kart(p.seed);
        // The buffer is made large enough for the worst case and then cut to the length that the
        // compressor returns.
        Bytes block(MIO0_MAX_BLOCK_SIZE(4096));
        block.resize(static_cast<size_t>(mio0_compress(indices.data(), 4096, block.data())));
        std::copy(block.begin(), block.end(), image.begin() + p.offset);
    }
    write_file(rom, image);
    ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
    ASSERT_EQ(run_process({RIVTEX_LIST_EXE, "-s", karts, rom}).status, 0);
    const std::string first = karts + "/sheet-1E006C.png", one = karts + "/sheet-2728A0.png";
    // Both sheets are read before any edit; three is changed in place further down, while single
    // is only measured.
    picture three = picture_of(first), single = picture_of(one);
    EXPECT_EQ(single.width, 64u);
    EXPECT_EQ(single.height, 64u);
    // Three textures make a sheet three cells wide, and the repeat has to be drawn in its own
    // cell, not left out.
    EXPECT_TRUE(three.cell(0, 3) == three.cell(1, 3)) << "the repeat is drawn again";

    // Each index moved to its neighbour: other colours of the palette, and a
    // block of the same length.
    const rivtex::rom::catalogue c = rivtex::rom::read_catalogue(
        image.data(), static_cast<uint32_t>(image.size()), rivtex::sample::kWheelPalette);
    // All four blocks must be found for the indices used below to fit: blocks[1] is the repeat at
    // 0x158000 and blocks[3] the one at 0x200000.
    ASSERT_EQ(c.blocks.size(), 4u);
    // Builds the picture an edit should come back as: the kart of the given seed is drawn again,
    // each index replaced, and the result coloured through the block's own palette. The seed must
    // be the one the block was placed with.
    const auto moved = [&](const rivtex::rom::texture_block &block, uint32_t seed) {
        Bytes indices = rivtex::sample::draw_kart(seed);
        for (uint8_t &i : indices)
            i = rivtex::sample::other_index(i);
        const ci_palette palette =
            rivtex::rom::block_palette(image.data(), block, rivtex::sample::kWheelPalette);
        rgba_pixel *pixels = ci8_to_rgba(indices.data(), &palette, 64, 64, 16);
        const Bytes rgba(reinterpret_cast<uint8_t *>(pixels),
                         reinterpret_cast<uint8_t *>(pixels) + 4 * 4096);
        // The pixels come in an allocated buffer that the caller must free; the vector has its own
        // copy by now.
        std::free(pixels);
        return rgba;
    };
    const Bytes repeat = moved(c.blocks[1], 5), alone = moved(c.blocks[3], 7);
    for (uint32_t y = 0; y < 64; ++y) {
        // Copies one row of 256 bytes at a time into the second cell, 64 pixels in from the left;
        // the first cell, with the same kart, stays as it was.
        std::copy(repeat.begin() + y * 256, repeat.begin() + (y + 1) * 256,
                  three.rgba.begin() + (size_t{y} * three.width + 64) * 4);
    }
    write_picture(first, three.width, three.height, three.rgba, kind::rgba, sheet_text_of(first));
    // The sheet of one cell is saved as an indexed file, so this form is tried with its text as
    // well.
    write_picture(one, 64, 64, alone, kind::indexed, sheet_text_of(one));
    const ProcessResult r = run_import({"-v", "-d", karts, "-o", out, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The first cell must stay unchanged although its twin was edited: equal textures are not
    // treated as one.
    EXPECT_NE(r.out.find("150000 (sheet-1E006C.png, cell 1): unchanged\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("200000 (sheet-2728A0.png, cell 1): "), std::string::npos) << r.out;
    const std::string again = dir.file("again");
    ASSERT_EQ(run_rivtex({"-d", again, out}).status, 0);
    // Textures that were not edited must dump to the very same file, byte for byte. For the edited
    // ones the expectation is a list of pixels, so those are compared after decoding.
    EXPECT_TRUE(read_file(again + "/150000.png") == read_file(karts + "/150000.png"));
    EXPECT_TRUE(pixels_of(again + "/158000.png") == repeat);
    EXPECT_TRUE(read_file(again + "/160000.png") == read_file(karts + "/160000.png"));
    EXPECT_TRUE(pixels_of(again + "/200000.png") == alone);
}

}  // namespace
