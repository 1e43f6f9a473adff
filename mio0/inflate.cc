#include <cstdio>
#include <cstring>

#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"

namespace {

constexpr int32_t kSwapped = -1;
constexpr int32_t kNoHeader = -2;
constexpr int32_t kCorrupt = -3;

}  // namespace

extern "C" int32_t mio0_inflate(const uint8_t *block, uint32_t block_size, uint8_t *dest,
                                uint32_t *block_length) {
    if (block_size < MIO0_HEADER_SIZE)
        return kNoHeader;
    mio0_params params;
    if (!mio0_read_params(block, &params))
        return kNoHeader;
    if (!params.is_big_endian) {
        std::fputs("Sorry, only big endian supported right now\n", stderr);
        std::fflush(stderr);
        return kSwapped;
    }
    const uint32_t raw_size = params.raw_size;
    const uint64_t size = block_size;
    // The result must fit the signed return value, and no block this short
    // can produce that much.
    if (raw_size > INT32_MAX || raw_size > rivtex::mio0_detail::max_inflated_size(size))
        return kCorrupt;

    uint64_t flag_pos = MIO0_HEADER_SIZE;
    uint64_t literal_pos = params.literal_offset;
    uint64_t pair_pos = params.backref_offset;
    uint32_t out = 0;
    while (out < raw_size) {
        if (flag_pos >= size)
            return kCorrupt;
        uint32_t flags = block[flag_pos++];
        for (int bit = 0; bit < 8 && out < raw_size; ++bit, flags <<= 1) {
            if (flags & 0x80) {
                if (literal_pos >= size)
                    return kCorrupt;
                dest[out++] = block[literal_pos++];
                continue;
            }
            if (pair_pos + 2 > size)
                return kCorrupt;
            const uint32_t b0 = block[pair_pos];
            const uint32_t b1 = block[pair_pos + 1];
            pair_pos += 2;
            uint32_t length = (b0 >> 4) + 3;
            const uint32_t distance = ((b0 & 0x0F) << 8 | b1) + 1;
            if (distance > out)
                return kCorrupt;
            if (length > raw_size - out)
                length = raw_size - out;
            uint8_t *to = dest + out;
            const uint8_t *from = to - distance;
            if (distance >= length) {
                std::memcpy(to, from, length);
            } else {
                // Overlapping copy: byte order makes it repeat the last bytes.
                for (uint32_t i = 0; i < length; ++i)
                    to[i] = from[i];
            }
            out += length;
        }
    }
    if (block_length)
        *block_length = static_cast<uint32_t>(literal_pos);
    return static_cast<int32_t>(out);
}
