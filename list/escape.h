// Text from a ROM image or a path, made safe for where it is shown.
#ifndef RIVTEX_LIST_ESCAPE_H
#define RIVTEX_LIST_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rivtex::list {

// A header field: trailing spaces and NULs dropped, then every byte outside
// printable ASCII (0x20 to 0x7E) shown as '?'.
std::string header_text(const uint8_t *bytes, size_t size);

// Text for a terminal or a page: valid UTF-8 kept, control characters (C0,
// DEL and C1) and bytes that are not UTF-8 shown as '?'.
std::string display_text(std::string_view text);

// Text or an attribute value for HTML: & < > " ' as character references.
std::string html_escape(std::string_view text);

}  // namespace rivtex::list

#endif
