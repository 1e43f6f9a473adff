/*
 * Small stateless helpers with C linkage for integers and byte buffers; a count of zero or less
 * does nothing.
 */
#include <cstdint>
#include <cstdio>

#include "util/util.h"

extern "C" int32_t be16_at(const uint8_t *bytes) {
    // The int16_t step carries the sign: FF FE gives -2, not 65534.
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
}

extern "C" int32_t is_pow2(uint32_t value) {
    // Clearing the lowest set bit leaves zero only for a single bit: 6 & 5 is 4.
    return value != 0 && (value & (value - 1)) == 0;
}

extern "C" void hex_dump_to(FILE *out, const uint8_t *bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        std::fprintf(out, "%02X ", bytes[i]);
}

extern "C" void hex_list_to(FILE *out, const uint8_t *bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            std::fputs(", ", out);
        std::fprintf(out, "0x%02X", bytes[i]);
    }
}

extern "C" void hex_dump_stdout(const uint8_t *bytes, int32_t count) {
    hex_dump_to(stdout, bytes, count);
}

extern "C" void swap_byte_pairs(uint8_t *buffer, int32_t count) {
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const uint8_t first = buffer[i];
        buffer[i] = buffer[i + 1];
        buffer[i + 1] = first;
    }
}
