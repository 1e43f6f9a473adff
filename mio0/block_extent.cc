/*
 * Walks a block's flag bits without writing any output, counting tokens, pairs and literals until
 * they account for the raw size. Each read is checked against the block's size first, and the
 * counts then give the end of each area.
 */
#include "mio0/block_extent.h"

#include <algorithm>

#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"

namespace rivtex {

std::optional<uint32_t> mio0_block_extent(const uint8_t *block, uint32_t block_size) {
    mio0_params params;
    // The size test comes first, since reading the parameters needs a whole header.
    if (block_size < MIO0_HEADER_SIZE || !mio0_read_params(block, &params) ||
        !params.is_big_endian || params.raw_size > mio0_detail::max_inflated_size(block_size)) {
        return std::nullopt;
    }
    // Only the token stream is walked: the lengths of the pairs are all that
    // decide how many tokens there are.
    uint64_t tokens = 0, pairs = 0, literals = 0, out = 0;
    while (out < params.raw_size) {
        const uint64_t flag_at = MIO0_HEADER_SIZE + tokens / 8;
        if (flag_at >= block_size)
            return std::nullopt;
        const bool literal = (block[flag_at] >> (7 - tokens % 8)) & 1;
        ++tokens;
        if (literal) {
            if (params.literal_offset + literals >= block_size)
                return std::nullopt;
            ++literals;
            ++out;
        } else {
            const uint64_t pair_at = params.backref_offset + 2 * pairs;
            if (pair_at + 2 > block_size)
                return std::nullopt;
            const uint32_t distance = ((block[pair_at] & 0x0F) << 8 | block[pair_at + 1]) + 1;
            // A pair may not reach back before the first output byte, so a block cannot start with
            // one.
            if (distance > out)
                return std::nullopt;
            ++pairs;
            out += (block[pair_at] >> 4) + 3;
        }
    }
    uint64_t extent = MIO0_HEADER_SIZE + (tokens + 7) / 8;
    // An area without entries is left out, since its offset may point anywhere.
    if (pairs > 0)
        extent = std::max(extent, params.backref_offset + 2 * pairs);
    if (literals > 0)
        extent = std::max(extent, params.literal_offset + literals);
    return static_cast<uint32_t>(extent);
}

}  // namespace rivtex
