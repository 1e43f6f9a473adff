// The gallery page's script and style sheet, kept in the tree as
// list/gallery_editor.js and list/gallery.css and built into the program.
#ifndef RIVTEX_LIST_GALLERY_ASSETS_H
#define RIVTEX_LIST_GALLERY_ASSETS_H

#include <string_view>

namespace rivtex::list {

std::string_view gallery_editor_script();
std::string_view gallery_style_sheet();

}  // namespace rivtex::list

#endif
