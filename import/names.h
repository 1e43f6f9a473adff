// The names of the files an import reads from PNG_DIR, and the warnings
// about files that look like them but are not read.
#ifndef RIVTEX_IMPORT_NAMES_H
#define RIVTEX_IMPORT_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "rom/rom.h"
#include "util/platform.h"

namespace rivtex::import {

// "15E8D4.png": the offset in upper-case hex, as the dump names its files.
std::string png_name(uint32_t offset);
// "palette-1E006C.png".
std::string palette_file_name(uint32_t offset);

// Warns, one line each, about files of dir that look like textures or
// palette files but are not read: a hex name of no block, a palette file of
// no palette in `palettes` (those colouring textures, ascending), or a name
// spelled otherwise than the dump names it.
void warn_about_strays(directory_reader *dir, const rom::catalogue &found,
                       const std::vector<uint32_t> &palettes);

}  // namespace rivtex::import

#endif
