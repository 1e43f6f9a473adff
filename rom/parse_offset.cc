/*
 * Handles the sign itself and leaves strtoull an unsigned magnitude to range-check.
 */
#include "rom/parse_offset.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace rivtex::rom {

uint32_t parse_offset(const char *text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Stops strtoull from taking a second sign: "--5" gives 0.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    const auto value = static_cast<uint32_t>(magnitude);
    // "-4" gives 0xFFFFFFFC.
    return negative ? 0u - value : value;
}

}  // namespace rivtex::rom
