// -s: one sheet per character palette, the textures of its group as the dump
// gives them, for editing a character at once.
#ifndef RIVTEX_LIST_SHEETS_H
#define RIVTEX_LIST_SHEETS_H

#include <string>

#include "list/inventory.h"

namespace rivtex::list {

// Creates dir when missing and writes dir/sheet-<PALETTE>.png for every
// character palette of the listed textures, each through a temporary file
// beside it; other files of dir stay. False after one line on standard
// error.
bool write_sheets(const inventory &listing, const std::string &dir);

}  // namespace rivtex::list

#endif
