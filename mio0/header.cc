/*
 * Converts between the 16-byte block header and mio0_params. Reading picks a byte order from the
 * magic and applies it to the three fields; writing always produces the big-endian form.
 */
#include <cstring>

#include "mio0/mio0.h"

namespace {

uint32_t read_be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A field of a byte-swapped header: each 16-bit half has its two bytes exchanged.
uint32_t read_swapped32(const uint8_t *p) {
    // The bytes 34 12 78 56 give 0x12345678.
    return (uint32_t{p[1]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[3]} << 8) | p[2];
}

void write_be32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

}  // namespace

extern "C" int32_t mio0_read_params(const uint8_t *block, mio0_params *params) {
    uint32_t (*read32)(const uint8_t *);
    int32_t big_endian;
    // Reads 16 bytes with no size to check against, so the caller must make sure they are there.
    if (std::memcmp(block, "MIO0", 4) == 0) {
        read32 = read_be32;
        big_endian = 1;
    } else if (std::memcmp(block, "IM0O", 4) == 0) {
        read32 = read_swapped32;
        big_endian = 0;
    } else {
        // An unknown magic leaves params untouched.
        return 0;
    }
    params->raw_size = read32(block + 4);
    params->backref_offset = read32(block + 8);
    params->literal_offset = read32(block + 12);
    params->is_big_endian = big_endian;
    return 1;
}

// is_big_endian is ignored, so params read from a swapped header are written back big-endian.
extern "C" void mio0_write_header(uint8_t *header, const mio0_params *params) {
    std::memcpy(header, "MIO0", 4);
    write_be32(header + 4, params->raw_size);
    write_be32(header + 8, params->backref_offset);
    write_be32(header + 12, params->literal_offset);
}
