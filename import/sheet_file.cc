/*
 * Finds the sheet of one character palette, refuses it unless it belongs to that palette's
 * textures, and hands out its cells. The checks run from cheap to costly: the label text and the
 * outline's size come before the decoding, and the decoded size is checked once more. The jobs
 * then hold plain pointers into the palette's sheet.pixels, so that buffer has to outlive the
 * reading of the textures. Both failed flags are set before the first check and cleared after the
 * last step.
 */
#include "import/sheet_file.h"

#include <cerrno>
#include <optional>

#include "texture/texture_internal.h"
#include "util/platform.h"

namespace rivtex::import {

namespace {

constexpr char kTextForm[] = "\"v1 <PALETTE> <OFFSET> ...\"";

// Whether the label names this palette and its textures, in order; false
// after the message saying what differs.
bool label_matches(const std::string &name, const rom::sheet_label &label, const import_plan &plan,
                   const planned_palette &palette) {
    // The palette is compared before the cells, so a sheet copied from another character is
    // reported as such and not as a list of differing textures.
    if (label.palette != palette.offset) {
        report_error("%s: made for the palette at 0x%X, not 0x%X\n", name.c_str(),
                     static_cast<unsigned>(label.palette), static_cast<unsigned>(palette.offset));
        return false;
    }
    // Equal counts are what makes label.offsets[cell] valid in the loop below, which runs to
    // palette.count.
    if (label.offsets.size() != palette.count) {
        report_error("%s: made for another image: it holds %u textures, palette 0x%X colours %u\n",
                     name.c_str(), static_cast<unsigned>(label.offsets.size()),
                     static_cast<unsigned>(palette.offset), static_cast<unsigned>(palette.count));
        return false;
    }
    // Position matters as well as membership: the same offsets in another order are refused,
    // because cell k is later given to the texture at palette.first + k.
    for (size_t cell = 0; cell < palette.count; ++cell) {
        const uint32_t here = plan.textures[palette.first + cell].job.block.offset;
        if (label.offsets[cell] != here) {
            report_error(
                "%s: made for another image: cell %u is the texture at 0x%X there, 0x%X here\n",
                name.c_str(), static_cast<unsigned>(cell + 1),
                static_cast<unsigned>(label.offsets[cell]), static_cast<unsigned>(here));
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_sheet(const std::string &png_dir, import_plan *plan, planned_palette *palette) {
    const std::string name = rom::sheet_file_name(palette->offset);
    const std::string path = png_dir + "/" + name;
    const path_status status = status_of(path.c_str());
    // Only a plain "no such file" means that the palette has no sheet. A path missing for another
    // reason is treated as a sheet that is there, so it does not pass as an absent one.
    if (status.kind == path_kind::missing && status.error == ENOENT)
        return true;
    planned_sheet &sheet = palette->sheet;
    sheet.present = true;
    // Set up front so that every early return below leaves the palette refused without having to
    // say so.
    sheet.failed = palette->failed = true;
    sheet.grid = rom::grid_for(palette->count);
    const texture_detail::png_outline outline =
        texture_detail::outline_png(path.c_str(), rom::kSheetKeyword);
    const std::optional<std::string> &text = outline.text;
    if (text) {
        const std::optional<rom::sheet_label> label = rom::parse_sheet_text(*text);
        if (!label) {
            report_error("%s: its %s text is not of the form %s\n", name.c_str(),
                         rom::kSheetKeyword, kTextForm);
            return false;
        }
        if (!label_matches(name, *label, *plan, *palette))
            return false;
    }
    // The size first, so that a file claiming to be huge is not decoded.
    const auto wrong_size = [&](uint32_t width, uint32_t height) {
        // Both dimensions have to equal the grid's, as a cell's place is computed from the grid's
        // width. The message adds a hint when the label is absent.
        if (width == sheet.grid.width() && height == sheet.grid.height())
            return false;
        report_error(
            "%s: image is %u x %u, the sheet of palette 0x%X's %u texture%s is %u x %u%s\n",
            name.c_str(), static_cast<unsigned>(width), static_cast<unsigned>(height),
            static_cast<unsigned>(palette->offset), static_cast<unsigned>(palette->count),
            palette->count == 1 ? "" : "s", static_cast<unsigned>(sheet.grid.width()),
            static_cast<unsigned>(sheet.grid.height()),
            text ? "" : " (and it has no rivtex-sheet text)");
        return true;
    };
    if (outline.is_png && wrong_size(outline.width, outline.height))
        return false;
    int32_t width = 0, height = 0;
    sheet.pixels.reset(texture_detail::load_png_any_rgba_if_present(
        path.c_str(), nullptr, &width, &height, texture_detail::wide_samples::own_colour));
    if (!sheet.pixels)
        return false;
    // Checked again on what was decoded, since the outline's size was tested only if the outline
    // was recognised as PNG. Dropping the pixels keeps a refused picture out of the plan.
    if (wrong_size(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        sheet.pixels.reset();
        return false;
    }
    if (!text) {
        report_error(
            "Warning: %s: no %s text (an editor may drop it): its cells are taken as palette "
            "0x%X's textures in scan order\n",
            name.c_str(), rom::kSheetKeyword, static_cast<unsigned>(palette->offset));
    }
    for (size_t cell = 0; cell < palette->count; ++cell) {
        texture_job &job = plan->textures[palette->first + cell].job;
        char cell_name[64];
        std::snprintf(cell_name, sizeof cell_name, "%X (%s, cell %u)",
                      static_cast<unsigned>(job.block.offset), name.c_str(),
                      static_cast<unsigned>(cell + 1));
        // The job borrows the sheet and does not own it. Only the top left pixel and the sheet's
        // width are stored, from which cell_pixels works out the rows.
        job.cell = sheet_cell{sheet.pixels.get(), sheet.grid.width(),
                              sheet.grid.pixel_of(cell, 0, 0), cell_name};
    }
    sheet.failed = palette->failed = false;
    return true;
}

}  // namespace rivtex::import
