// rivtex-list -s: the sheets beside the dump, checked against the dump's
// own files with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "list/testing/list_fixture.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "texture/testing/png_test_files.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;

// A palette and its textures in catalogue order; a texture's index in offsets is the cell it must
// take on the sheet.
struct group {
    uint32_t palette;
    std::vector<uint32_t> offsets;
};

// Starts a new group whenever a block's palette differs from the one before, so blocks under
// palettes A, A, B give groups of two and one. Only neighbours are joined: a palette that came
// back later would start a second group. No blocks give no groups.
std::vector<group> groups_of(Bytes image) {
    const rivtex::rom::catalogue c = rivtex::rom::read_catalogue(
        image.data(), static_cast<uint32_t>(image.size()), kRomDefaultWheel);
    std::vector<group> groups;
    for (const auto &b : c.blocks) {
        if (groups.empty() || groups.back().palette != b.palette_offset)
            groups.push_back({b.palette_offset, {}});
        groups.back().offsets.push_back(b.offset);
    }
    return groups;
}

// Sorted, since a directory iterator promises no order.
std::vector<std::string> names_in(const fs::path &path) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The data of the first tEXt chunk, with its keyword and the NUL after it, or an empty string when
// there is none.
std::string text_of(const Bytes &file) {
    for (const png_chunk &c : parse_png_chunks(file)) {
        if (c.type == "tEXt")
            return std::string(c.data.begin(), c.data.end());
    }
    return "";
}

// The sample with groups of more than eight, and an image put by hand with
// a group of one texture and a texture that repeats another.
std::vector<std::pair<std::string, Bytes>> images() {
    rivtex::sample::rom_image sample;
    std::string error;
    EXPECT_TRUE(rivtex::sample::build_rom({80, 0x800000, 2}, &sample, &error)) << error;
    RomImage placed = image_with_palettes();
    placed.put(0x150000, fill_block(3));
    placed.put(0x1F0000, literal_block(every_index()));
    // The same block as at 0x150000; offsets tell the two apart, so each is expected in a cell of
    // its own.
    placed.put(0x1F2000, fill_block(3));
    return {{"sample of 80", sample.bytes}, {"put by hand", placed.bytes()}};
}

TEST(ListSheets, EachPaletteGetsTheDumpCellForCell) {
    for (const auto &[name, image] : images()) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string rom = dir.file("rom.z64"), karts = dir.file("karts");
        write_file(rom, image);
        // The PNG files of this dump are the expected pixels for every filled cell below.
        ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
        // A folder that is not there is made; one with other files keeps them.
        const std::string fresh = dir.file("new/sheets");
        write_file(karts + "/notes.txt", {'n'});
        // Stands under a sheet's name: if a group has palette 1E006C, the comparison with the
        // fresh folder fails unless this content is replaced.
        write_file(karts + "/sheet-1E006C.png", {'o', 'l', 'd'});
        const ProcessResult plain = run_list({rom});
        for (const std::string &to : {fresh, karts}) {
            const ProcessResult r = run_list({"-s", to, rom});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, plain.out);
        }
        EXPECT_EQ(read_file(karts + "/notes.txt"), Bytes{'n'});
        // This also writes the sheets in fresh a second time, so the files read below have gone
        // over existing ones.
        EXPECT_EQ(run_list({"-j", "-s", fresh, rom}).out, run_list({"-j", rom}).out);

        const std::vector<group> groups = groups_of(image);
        std::vector<std::string> sheets;
        for (const group &g : groups) {
            const std::string sheet = "sheet-" + hex(g.palette) + ".png";
            sheets.push_back(sheet);
            EXPECT_EQ(read_file(fresh + "/" + sheet), read_file(karts + "/" + sheet));
            png_image_data png;
            ASSERT_TRUE(read_png_file(karts + "/" + sheet, &png)) << sheet;
            // Up to eight cells a row, the row count rounded up: 3 textures make 3 by 1 cells
            // (192x64 pixels), 9 make 8 by 2 (512x128).
            const uint32_t columns = std::min<uint32_t>(8, static_cast<uint32_t>(g.offsets.size()));
            const uint32_t rows = static_cast<uint32_t>(g.offsets.size() + 7) / 8;
            EXPECT_EQ(png.width, 64 * columns);
            EXPECT_EQ(png.height, 64 * rows);
            EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGBA);
            EXPECT_EQ(png.bit_depth, 8);
            std::string text = "rivtex-sheet";
            // Added as a char, because appending a C string would stop at the NUL that parts the
            // keyword from the text.
            text += '\0';
            text += "v1 " + hex(g.palette);
            for (const uint32_t offset : g.offsets)
                text += " " + hex(offset);
            EXPECT_EQ(text_of(read_file(karts + "/" + sheet)), text);
            // Runs over the blank cells too: with 9 textures, cells 9 to 15 must be all zero
            // bytes, which is transparent.
            for (uint32_t cell = 0; cell < columns * rows; ++cell) {
                png_image_data texture;
                const bool dumped = cell < g.offsets.size();
                if (dumped) {
                    ASSERT_TRUE(
                        read_png_file(karts + "/" + hex(g.offsets[cell]) + ".png", &texture));
                }
                for (uint32_t y = 0; y < 64; ++y) {
                    // The byte where row y of the cell starts, at 4 bytes a pixel. On a sheet 512
                    // wide, cell 9 is in row 1, column 1, so y = 0 gives (64 * 512 + 64) * 4 =
                    // 131328.
                    const size_t at =
                        ((cell / columns * 64 + y) * png.width + cell % columns * 64) * 4;
                    const Bytes row(png.samples.begin() + at, png.samples.begin() + at + 256);
                    const Bytes want = dumped ? Bytes(texture.samples.begin() + y * 256,
                                                      texture.samples.begin() + (y + 1) * 256)
                                              : Bytes(256, 0);
                    ASSERT_EQ(row, want) << sheet << " cell " << cell << " row " << y;
                }
            }
        }
        // The expected names are in group order and the folder's are sorted, so this also needs
        // the groups in ascending order of palette.
        EXPECT_EQ(names_in(fresh), sheets) << "no temporary file is left";
    }
}

TEST(ListSheets, TheGalleryLinksToTheSheetsInItsFolder) {
    TempDir dir;
    const std::string rom = dir.file("rom.z64"), karts = dir.file("karts");
    write_file(rom, images()[0].second);
    ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
    const std::string link = "<a href=\"sheet-1E006C.png\" data-sheet=\"1E006C\">";
    // Sheets written to another folder must leave the page without this link.
    ASSERT_EQ(run_list({"-g", karts, "-s", dir.file("elsewhere"), rom}).status, 0);
    const Bytes without = read_file(karts + "/index.html");
    EXPECT_EQ(std::string(without.begin(), without.end()).find(link), std::string::npos);
    ASSERT_EQ(run_list({"-s", karts, "-jg", karts, rom}).status, 0);
    const Bytes with = read_file(karts + "/index.html");
    const std::string page(with.begin(), with.end());
    // Only the start of the link is compared here, but for the palette of every group.
    for (const group &g : groups_of(images()[0].second))
        EXPECT_NE(page.find("href=\"sheet-" + hex(g.palette) + ".png\""), std::string::npos);
}

TEST(ListSheets, AFolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    const std::string rom = dir.file("rom.z64"), plain = dir.file("plain");
    write_file(rom, images()[1].second);
    write_file(plain, {'x'});
    // Two ways to fail: the path is itself a regular file, or its parent is one.
    for (const std::string &to : {plain, plain + "/sub"}) {
        const ProcessResult r = run_list({"-js", to, rom});
        EXPECT_EQ(r.status, 1);
        // Even with -j nothing may reach standard output when the sheets fail.
        EXPECT_EQ(r.out, "");
        // rfind from position 0 tests for a prefix; the reason after it is left open.
        EXPECT_EQ(r.err.rfind("Sheet directory \"" + to + "\": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(read_file(plain), Bytes{'x'});
}

}  // namespace
