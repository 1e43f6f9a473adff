// The gallery page: a dump of rivtex seen at a glance, grouped by palette.
#ifndef RIVTEX_LIST_GALLERY_H
#define RIVTEX_LIST_GALLERY_H

#include <string>

#include "list/inventory.h"

namespace rivtex::list {

// png_dir joined with "index.html".
std::string gallery_path(const std::string &png_dir);

// False, after one line on standard error, unless png_dir names a directory.
bool check_gallery_dir(const std::string &png_dir);

// The page for the PNG files in png_dir: one HTML5 document (inline CSS,
// nothing fetched from the network) that refers to the files by relative
// name and shows "not dumped" for a texture whose file is missing. Its two
// scripts, the data file and the editor, turn it into a palette editor;
// without them it is a plain gallery.
std::string format_gallery(const inventory &listing, const std::string &png_dir);

// Writes the palette files, the data file, the editor's script and the page
// (gallery_path(png_dir)), in that order, each through a temporary file
// beside it; false after one line on standard error.
bool write_gallery(const inventory &listing, const std::string &png_dir);

}  // namespace rivtex::list

#endif
