// ROM offsets as every command reads them from its command line.
#ifndef RIVTEX_ROM_PARSE_OFFSET_H
#define RIVTEX_ROM_PARSE_OFFSET_H

#include <cstdint>

namespace rivtex::rom {

// strtoul with base 0 as on a platform with a 32-bit unsigned long: 0x
// hexadecimal, a leading 0 octal, else decimal; text without a leading number
// gives 0, a value too large gives 0xFFFFFFFF, and a leading '-' negates
// modulo 2^32.
uint32_t parse_offset(const char *text);

}  // namespace rivtex::rom

#endif
