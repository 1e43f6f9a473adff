// The listing as a table for people.
#ifndef RIVTEX_LIST_TABLE_H
#define RIVTEX_LIST_TABLE_H

#include <string>

#include "list/inventory.h"

namespace rivtex::list {

// ROM "<path>": 0x800000 bytes, big-endian, CRC32 1A2B3C4D, name "...", code NRVE
std::string rom_line(const inventory &listing);
// 36 textures under 8 palettes, 41972 bytes packed, 147456 unpacked; wheel palette 0x1BBEEC
std::string summary_line(const inventory &listing);
// Both lines, the column heads and one row per listed texture, each line
// ending in a newline.
std::string format_table(const inventory &listing);

}  // namespace rivtex::list

#endif
