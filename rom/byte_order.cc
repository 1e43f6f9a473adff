#include <cstring>
#include <utility>

#include "rom/rom.h"

namespace rivtex::rom {

byte_order stored_byte_order(const uint8_t *bytes, size_t size) {
    if (size < 4)
        return byte_order::unknown;
    if (std::memcmp(bytes, "\x80\x37\x12\x40", 4) == 0)
        return byte_order::big_endian;
    if (std::memcmp(bytes, "\x37\x80\x40\x12", 4) == 0)
        return byte_order::byte_swapped;
    if (std::memcmp(bytes, "\x40\x12\x37\x80", 4) == 0)
        return byte_order::word_swapped;
    return byte_order::unknown;
}

const char *byte_order_name(byte_order order) {
    switch (order) {
        case byte_order::big_endian:
            return "big-endian";
        case byte_order::byte_swapped:
            return "byte-swapped";
        case byte_order::word_swapped:
            return "word-swapped";
        case byte_order::unknown:
            break;
    }
    return "unknown";
}

void swap_byte_order(uint8_t *bytes, size_t size, byte_order order) {
    if (order == byte_order::byte_swapped) {
        for (size_t at = 0; at + 2 <= size; at += 2)
            std::swap(bytes[at], bytes[at + 1]);
    } else if (order == byte_order::word_swapped) {
        for (size_t at = 0; at + 4 <= size; at += 4) {
            std::swap(bytes[at], bytes[at + 3]);
            std::swap(bytes[at + 1], bytes[at + 2]);
        }
    }
}

byte_order to_big_endian(uint8_t *bytes, size_t size) {
    const byte_order stored = stored_byte_order(bytes, size);
    swap_byte_order(bytes, size, stored);
    return stored;
}

}  // namespace rivtex::rom
