// The listing as a JSON manifest for scripts.
#ifndef RIVTEX_LIST_JSON_H
#define RIVTEX_LIST_JSON_H

#include <string>

#include "list/inventory.h"

namespace rivtex::list {

// One UTF-8 JSON document, indented by 2, ending in a newline:
// {"rom": {...}, "wheel_palette": N, "textures": [{...}, ...]}. Bytes of the
// path that are not UTF-8 are given as U+FFFD.
std::string format_json(const inventory &listing);

}  // namespace rivtex::list

#endif
