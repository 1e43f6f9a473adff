// Numbers on command lines, read as C reads them.
#ifndef RIVTEX_NUMBER_H
#define RIVTEX_NUMBER_H

#include <cstdint>
#include <optional>

namespace rivtex {

// strtoul with base 0 as on a platform with a 32-bit unsigned long, never
// failing: text without a leading number gives 0, a value too large gives
// 0xFFFFFFFF, and a leading '-' negates modulo 2^32.
uint32_t parse_offset(const char *text);

// A whole argument as a number from 0 to max ("0x" hexadecimal, a leading 0
// octal, else decimal); nothing for any other text, a sign included.
std::optional<uint32_t> parse_number(const char *text, uint32_t max = UINT32_MAX);

}  // namespace rivtex

#endif
