// The token streams of a parse and the canonical layout both compressors
// write them in; not part of the public header.
#ifndef RIVTEX_TOKEN_STREAM_H
#define RIVTEX_TOKEN_STREAM_H

#include <cstdint>

#include "mio0/match_finder.h"

namespace rivtex::mio0_detail {

// The streams of one block, before they are laid out; the caller provides
// the three areas, flags zeroed.
struct Tokens {
    uint8_t *flags;  // one bit per token, set for a literal
    uint8_t *pairs;
    uint8_t *literals;
    uint32_t count = 0;
    uint32_t pair_bytes = 0;
    uint32_t literal_count = 0;

    void literal(uint8_t byte) {
        flags[count >> 3] |= static_cast<uint8_t>(0x80u >> (count & 7));
        ++count;
        literals[literal_count++] = byte;
    }
    void pair(const Match &match) {
        const uint32_t length = static_cast<uint32_t>(match.length - kMinMatch);
        const uint32_t distance = static_cast<uint32_t>(match.distance - 1);
        pairs[pair_bytes] = static_cast<uint8_t>(length << 4 | distance >> 8);
        pairs[pair_bytes + 1] = static_cast<uint8_t>(distance);
        pair_bytes += 2;
        ++count;
    }
};

// The pair area's offset for a block of `tokens` tokens: the flag bytes, then
// 2 to 5 bytes of padding up to a multiple of 4.
inline uint64_t canonical_backref_offset(uint64_t tokens) {
    return ((tokens + 7) / 8 + 21) & ~uint64_t{3};
}

// Writes the block of raw_size bytes that the tokens make into dest; its
// length, or -1 after a message when that would exceed INT32_MAX.
int32_t write_block(const Tokens &tokens, uint32_t raw_size, uint8_t *dest);

}  // namespace rivtex::mio0_detail

#endif
