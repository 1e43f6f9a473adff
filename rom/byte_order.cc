#include <cstdint>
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

namespace {

// Both swaps work on 8 bytes at a time with shifts and masks, which the
// compiler turns into vector code; each 16-bit or 32-bit unit lies inside one
// 8-byte step, so the result does not depend on the host's byte order.
uint64_t swap_bytes_in_halves(uint64_t v) {
    return (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
}

uint64_t swap_bytes_in_words(uint64_t v) {
    v = swap_bytes_in_halves(v);
    return (v & 0x0000FFFF0000FFFFull) << 16 | (v >> 16 & 0x0000FFFF0000FFFFull);
}

template <uint64_t (*swap)(uint64_t)>
void swap_span(uint8_t *bytes, size_t size) {
    for (size_t at = 0; at + 8 <= size; at += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + at, 8);
        v = swap(v);
        std::memcpy(bytes + at, &v, 8);
    }
}

// Whether the span (a whole number of 8-byte steps) is one byte repeated.
bool one_byte_repeated(const uint8_t *bytes, size_t size) {
    const uint64_t pattern = 0x0101010101010101ull * bytes[0];
    uint64_t first;
    std::memcpy(&first, bytes, 8);
    if (first != pattern)
        return false;
    uint64_t differs = 0;
    for (size_t at = 8; at < size; at += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + at, 8);
        differs |= v ^ pattern;
    }
    return differs == 0;
}

// A span of 4 KiB of one byte repeated (padding), which a swap leaves as it
// is, is read but not written: pages of padding stay clean, and shared when
// they are the kernel's zero page. Other spans differ within their first 8
// bytes, as a rule, so the test costs them nothing.
template <uint64_t (*swap)(uint64_t)>
size_t swap_in_steps_of_8(uint8_t *bytes, size_t size) {
    constexpr size_t kSpan = 4096;
    size_t at = 0;
    for (; at + kSpan <= size; at += kSpan) {
        if (!one_byte_repeated(bytes + at, kSpan))
            swap_span<swap>(bytes + at, kSpan);
    }
    swap_span<swap>(bytes + at, size - at);
    return at + (size - at) / 8 * 8;
}

}  // namespace

void swap_byte_order(uint8_t *bytes, size_t size, byte_order order) {
    if (order == byte_order::byte_swapped) {
        for (size_t at = swap_in_steps_of_8<swap_bytes_in_halves>(bytes, size); at + 2 <= size;
             at += 2)
            std::swap(bytes[at], bytes[at + 1]);
    } else if (order == byte_order::word_swapped) {
        for (size_t at = swap_in_steps_of_8<swap_bytes_in_words>(bytes, size); at + 4 <= size;
             at += 4) {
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
