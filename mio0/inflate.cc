#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"

namespace {

constexpr int32_t kSwapped = -1;
constexpr int32_t kNoHeader = -2;
constexpr int32_t kCorrupt = -3;

// Room a group of eight tokens needs after its first output byte: eight of
// the longest pairs, and the last pair's copy writing up to 32 bytes.
constexpr uint32_t kGroupRoom = 7 * 18 + 32;

template <size_t N>
void copy_bytes(uint8_t *to, const uint8_t *from) {
    std::memcpy(to, from, N);
}

// Appends `length` bytes (3 to 18), each the byte `distance` before it, as
// the byte-by-byte copy defines them. Writes up to 32 bytes from `to`; those
// past `length` are overwritten later. Each chunk it copies reads only bytes
// that are final when it is read, or bytes past `length`.
void copy_match(uint8_t *to, uint32_t distance, uint32_t length) {
    const uint8_t *from = to - distance;
    if (distance >= 16) {
        copy_bytes<16>(to, from);
        copy_bytes<16>(to + 16, from + 16);
    } else if (distance >= 8) {
        copy_bytes<8>(to, from);
        copy_bytes<8>(to + 8, from + 8);
        copy_bytes<8>(to + 16, from + 16);
    } else if (distance == 1) {
        std::memset(to, *from, 18);
    } else {
        // Each step copies the last `distance` bytes, the period, forward.
        for (uint32_t i = 0; i < length; i += distance)
            copy_bytes<8>(to + i, from + i);
    }
}

}  // namespace

namespace rivtex {

int32_t mio0_inflate_extent(const uint8_t *block, uint32_t block_size, uint8_t *dest,
                            uint32_t *block_length, uint32_t *extent) {
    if (block_size < MIO0_HEADER_SIZE)
        return kNoHeader;
    mio0_params params;
    if (!mio0_read_params(block, &params))
        return kNoHeader;
    if (!params.is_big_endian) {
        rivtex::mio0_detail::report_error("Sorry, only big endian supported right now\n");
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

        // Eight literals, and as many more whole groups of literals as follow.
        if (flags == 0xFF && raw_size - out >= 8 && literal_pos + 8 <= size) {
            copy_bytes<8>(dest + out, block + literal_pos);
            out += 8;
            literal_pos += 8;
            uint64_t next_flags;
            while (flag_pos + 8 <= size && raw_size - out >= 64 && literal_pos + 64 <= size &&
                   (std::memcpy(&next_flags, block + flag_pos, 8), next_flags == ~uint64_t{0})) {
                copy_bytes<64>(dest + out, block + literal_pos);
                flag_pos += 8;
                out += 64;
                literal_pos += 64;
            }
            continue;
        }

        // A group whose eight tokens can neither run out of input nor reach
        // the end of dest: no bounds tests but the distance, wide copies.
        if (raw_size - out >= kGroupRoom && literal_pos + 8 <= size && pair_pos + 16 <= size) {
            for (int bit = 0; bit < 8; ++bit, flags <<= 1) {
                if (flags & 0x80) {
                    dest[out++] = block[literal_pos++];
                    continue;
                }
                const uint32_t b0 = block[pair_pos];
                const uint32_t b1 = block[pair_pos + 1];
                pair_pos += 2;
                const uint32_t length = (b0 >> 4) + 3;
                const uint32_t distance = ((b0 & 0x0F) << 8 | b1) + 1;
                if (distance > out)
                    return kCorrupt;
                copy_match(dest + out, distance, length);
                out += length;
            }
            continue;
        }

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
    if (extent) {
        // Every area is read from its start in order, so each one ends where
        // its reading stopped; an area not read at all does not count.
        uint64_t end = flag_pos;
        if (pair_pos > params.backref_offset)
            end = std::max(end, pair_pos);
        if (literal_pos > params.literal_offset)
            end = std::max(end, literal_pos);
        *extent = static_cast<uint32_t>(end);
    }
    return static_cast<int32_t>(out);
}

}  // namespace rivtex

extern "C" int32_t mio0_inflate(const uint8_t *block, uint32_t block_size, uint8_t *dest,
                                uint32_t *block_length) {
    return rivtex::mio0_inflate_extent(block, block_size, dest, block_length, nullptr);
}
