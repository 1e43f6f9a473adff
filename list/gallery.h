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

// The page for the PNG files in png_dir: one self-contained HTML5 document
// (inline CSS, no script, nothing fetched) that refers to the files by
// relative name and shows "not dumped" for a texture whose file is missing.
std::string format_gallery(const inventory &listing, const std::string &png_dir);

// Writes the page to gallery_path(png_dir) through a temporary file beside
// it; false after one line on standard error.
bool write_gallery(const inventory &listing, const std::string &png_dir);

}  // namespace rivtex::list

#endif
