/*
 * Writes the listed textures as one PNG for each character palette, with the palette and the block
 * offsets stored in the picture as text. write_sheets splits the listing into runs with the same
 * palette, write_sheet names and saves one run, and draw_sheet unpacks and colours its textures.
 * The first failure ends the work, and sheets already committed stay.
 */
#include "list/sheets.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rom/sheet.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

bool make_directory(const std::string &dir) {
    std::string why;
    if (make_directories(dir.c_str(), &why))
        return true;
    report_error("Sheet directory \"%s\": %s\n", dir.c_str(), why.c_str());
    return false;
}

// The cells as the dump colours each texture; cells past the last stay
// transparent.
bool draw_sheet(const inventory &listing, size_t first, size_t count, const rom::sheet_grid &grid,
                std::vector<rgba_pixel> *sheet) {
    // Widened to size_t before multiplying, so the product is not computed in 32 bits.
    sheet->assign(size_t{grid.width()} * grid.height(), rgba_pixel{0, 0, 0, 0});
    uint8_t indices[kTextureSize];
    for (size_t cell = 0; cell < count; ++cell) {
        const listed_texture &texture = listing.textures[first + cell];
        if (!rom::read_indices(listing.image.bytes.get(), listing.size, texture.block, indices)) {
            report_error("Corrupt MIO0 block at 0x%X\n",
                         static_cast<unsigned>(texture.block.offset));
            return false;
        }
        const ci_palette palette = texture_palette(listing, texture);
        // The pixels come from ci8_to_rgba as a C allocation, so free and not delete[] has to
        // release them.
        const std::unique_ptr<rgba_pixel[], decltype(&std::free)> pixels(
            ci8_to_rgba(indices, &palette, kTextureWidth, kTextureHeight, 16), &std::free);
        if (!pixels)
            return false;
        // Copied row by row, since a row of the sheet runs across several cells while the
        // texture's own rows lie end to end.
        for (uint32_t y = 0; y < kTextureHeight; ++y) {
            std::memcpy(sheet->data() + grid.pixel_of(cell, 0, y), pixels.get() + y * kTextureWidth,
                        kTextureWidth * sizeof(rgba_pixel));
        }
    }
    return true;
}

// count must be at least 1, as the palette is read from the first texture.
bool write_sheet(const inventory &listing, size_t first, size_t count, const std::string &dir) {
    const uint32_t palette = listing.textures[first].block.palette_offset;
    rom::sheet_label label{palette, {}};
    for (size_t k = first; k < first + count; ++k)
        label.offsets.push_back(listing.textures[k].block.offset);
    const rom::sheet_grid grid = rom::grid_for(count);
    std::vector<rgba_pixel> sheet;
    if (!draw_sheet(listing, first, count, grid, &sheet))
        return false;
    const std::string name = rom::sheet_file_name(palette);
    // "out" and "out/" give the same path, and an empty dir gives the bare name; it is tested
    // first because back() needs a character.
    const std::string path = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
    // The PNG is written under a temporary name and takes its real one at commit(), after it was
    // saved in full.
    pending_file out;
    if (!out.open(path.c_str()))
        return false;
    if (texture_detail::save_rgba_png_with_text(sheet.data(), static_cast<int32_t>(grid.width()),
                                                static_cast<int32_t>(grid.height()),
                                                out.temporary_path().c_str(), rom::kSheetKeyword,
                                                rom::sheet_text(label).c_str()) != 0) {
        report_error("Error writing PNG file \"%s\"\n", path.c_str());
        return false;
    }
    return out.commit();
}

}  // namespace

bool write_sheets(const inventory &listing, const std::string &dir) {
    if (!make_directory(dir))
        return false;
    const auto &textures = listing.textures;
    // A palette's textures follow one another in scan order.
    for (size_t first = 0; first < textures.size();) {
        // The run holds at least textures[first] itself, so the outer loop moves on. Runs of 2, 1,
        // 3 and 1 textures start at 0, 2, 3 and 6. Were a palette split over two runs, both would
        // get the same file name.
        size_t end = first;
        while (end < textures.size() &&
               textures[end].block.palette_offset == textures[first].block.palette_offset)
            ++end;
        if (!write_sheet(listing, first, end - first, dir))
            return false;
        first = end;
    }
    return true;
}

}  // namespace rivtex::list
