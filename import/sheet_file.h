// Sheets: PNG_DIR/sheet-<offset>.png, the textures of a character palette as
// one picture (rom/sheet.h), each cell the image of one texture.
#ifndef RIVTEX_IMPORT_SHEET_FILE_H
#define RIVTEX_IMPORT_SHEET_FILE_H

#include <string>

#include "import/plan.h"

namespace rivtex::import {

// Reads the palette's sheet when there is one and checks that it is the
// sheet of this palette's textures in this image: its rivtex-sheet text
// names the palette and exactly its blocks, in order, and its size is the
// grid's. Without the text, a sheet of the grid's size is taken in scan
// order with a warning. Each of the palette's textures is then given its
// cell. False (palette->failed, palette->sheet.failed) after one line naming
// the sheet and what differs.
bool read_sheet(const std::string &png_dir, import_plan *plan, planned_palette *palette);

}  // namespace rivtex::import

#endif
