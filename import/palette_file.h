// Palette files: PNG_DIR/palette-<offset>.png, the 192 character entries of
// a palette as a 16 x 12 picture.
#ifndef RIVTEX_IMPORT_PALETTE_FILE_H
#define RIVTEX_IMPORT_PALETTE_FILE_H

#include <string>

#include "import/plan.h"

namespace rivtex::import {

constexpr int32_t kPaletteFileWidth = 16;
constexpr int32_t kPaletteFileHeight = 12;

// Reads the palette's file when there is one: its entries go into
// palette->palette and set_by_file. False (palette->failed) after a message
// when the file cannot be read, is not 16 x 12 or, with exact, holds an
// opaque pixel that is no RGBA16 colour.
bool read_palette_file(const std::string &png_dir, bool exact, planned_palette *palette);

}  // namespace rivtex::import

#endif
