/*
 * Recomputes the codec's results by slow, direct means; the one library function called is
 * mio0_write_header. Both length searches take their legal pairs from pairs_that_fit and price a
 * parse with canonical_length, but one recurses over parses while the other fills a table by
 * position and token count. compress finds its own matches, gathers flags, pairs and literals in
 * separate vectors, and lays them out once the token count has fixed the offsets. inflate runs the
 * other way, with one read position for each of those three areas. Nothing is kept between calls.
 */
#include "mio0/testing/compress_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "mio0/mio0.h"

namespace rivtex::mio0_reference {

namespace {

constexpr size_t kWindow = 4096;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;

uint32_t read_be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The canonical block's length for T tokens, P pairs and L literals.
size_t canonical_length(size_t tokens, size_t pairs, size_t literals) {
    // The 21 covers the 16-byte header and the padding before rounding down to a multiple of 4.
    // With 16 tokens there are 2 flag bytes and the result is 20; a 17th token needs a third flag
    // byte and moves it to 24.
    const size_t flag_bytes = (tokens + 7) / 8;
    return (flag_bytes + 21) / 4 * 4 + 2 * pairs + literals;
}

// covers[p][c]: some distance within the window repeats the c bytes at p.
std::vector<std::vector<bool>> pairs_that_fit(const uint8_t *src, size_t n) {
    std::vector<std::vector<bool>> covers(n, std::vector<bool>(kMaxMatch + 1, false));
    for (size_t p = 0; p < n; ++p) {
        for (size_t c = kMinMatch; c <= kMaxMatch && p + c <= n; ++c) {
            for (size_t d = 1; d <= p && d <= kWindow && !covers[p][c]; ++d) {
                // When d is less than c the source runs into the bytes being matched, which is
                // legal because the inflater copies one byte at a time.
                size_t i = 0;
                while (i < c && src[p + i] == src[p + i - d])
                    ++i;
                covers[p][c] = i == c;
            }
        }
    }
    return covers;
}

struct Search {
    const std::vector<std::vector<bool>> &covers;
    size_t n;
    // Starts at SIZE_MAX, so the first finished parse is accepted.
    size_t best;

    void from(size_t p, size_t tokens, size_t pairs, size_t literals) {
        // The length if the parse ended here, hence a lower bound for every way of completing it.
        const size_t length = canonical_length(tokens, pairs, literals);
        // More tokens never make the header or the flags shorter.
        if (length >= best)
            return;
        if (p == n) {
            best = length;
            return;
        }
        for (size_t c = kMaxMatch; c >= kMinMatch; --c) {
            if (p + c <= n && covers[p][c])
                from(p + c, tokens + 1, pairs + 1, literals);
        }
        from(p + 1, tokens + 1, pairs, literals + 1);
    }
};

}  // namespace

size_t smallest_block_length(const uint8_t *src, size_t n) {
    const std::vector<std::vector<bool>> covers = pairs_that_fit(src, n);
    Search search{covers, n, SIZE_MAX};
    search.from(0, 0, 0, 0);
    return search.best;
}

size_t smallest_block_length_by_count(const uint8_t *src, size_t n) {
    const std::vector<std::vector<bool>> covers = pairs_that_fit(src, n);
    constexpr size_t kNone = SIZE_MAX / 2;
    // bytes[p][t]: the fewest pair and literal bytes of a parse of the first
    // p bytes into t tokens.
    std::vector<std::vector<size_t>> bytes(n + 1, std::vector<size_t>(n + 1, kNone));
    bytes[0][0] = 0;
    for (size_t p = 0; p < n; ++p) {
        // A parse of p bytes has at most p tokens, so t < n misses none and keeps t + 1 inside the
        // row.
        for (size_t t = 0; t < n; ++t) {
            if (bytes[p][t] == kNone)
                continue;
            bytes[p + 1][t + 1] = std::min(bytes[p + 1][t + 1], bytes[p][t] + 1);
            for (size_t c = kMinMatch; c <= kMaxMatch && p + c <= n; ++c) {
                if (covers[p][c])
                    bytes[p + c][t + 1] = std::min(bytes[p + c][t + 1], bytes[p][t] + 2);
            }
        }
    }
    size_t best = SIZE_MAX;
    // Fewest bytes alone do not decide, since a larger count may need another 4 bytes of flags and
    // padding. For four equal bytes, a literal and a pair make 2 tokens and 3 bytes, giving 20 + 3
    // = 23, against 24 for four literals.
    for (size_t t = 0; t <= n; ++t) {
        if (bytes[n][t] != kNone)
            best = std::min(best, canonical_length(t, 0, 0) + bytes[n][t]);
    }
    return best;
}

std::vector<uint8_t> compress(const uint8_t *src, size_t n, bool stop_at_cap) {
    std::vector<uint8_t> flags((n + 7) / 8, 0);
    std::vector<uint8_t> pairs;
    std::vector<uint8_t> literals;
    size_t tokens = 0;
    for (size_t p = 0; p < n; ++tokens) {
        size_t best = 0;
        size_t best_distance = 0;
        if (p > 0) {
            const size_t m = n - p < kMaxMatch ? n - p : kMaxMatch;
            const size_t first = p > kWindow ? p - kWindow : 0;
            // Runs from the farthest candidate to the nearest, and only a strictly longer match
            // replaces the best, so among equal lengths the farthest distance wins.
            for (size_t q = first; q < p; ++q) {
                size_t length = 0;
                while (length < m && src[q + length] == src[p + length])
                    ++length;
                if (length > best) {
                    best = length;
                    best_distance = p - q;
                    if (stop_at_cap && best == m)
                        break;
                }
            }
        }
        if (best >= kMinMatch) {
            // The high four bits hold length - 3, the other twelve distance - 1. Length 5 at
            // distance 300 gives 2 and 299 (0x12B), so the bytes are 0x21 and 0x2B.
            pairs.push_back(
                static_cast<uint8_t>((best - kMinMatch) << 4 | (best_distance - 1) >> 8));
            pairs.push_back(static_cast<uint8_t>(best_distance - 1));
            p += best;
        } else {
            flags[tokens / 8] |= static_cast<uint8_t>(0x80 >> (tokens % 8));
            literals.push_back(src[p]);
            ++p;
        }
    }

    const size_t flag_bytes = (tokens + 7) / 8;
    const size_t backref_offset = (flag_bytes + 21) / 4 * 4;
    const size_t literal_offset = backref_offset + pairs.size();
    // Zero-filled, which gives the padding between flags and pairs its value.
    std::vector<uint8_t> block(literal_offset + literals.size(), 0);
    const mio0_params params = {static_cast<uint32_t>(n), static_cast<uint32_t>(backref_offset),
                                static_cast<uint32_t>(literal_offset), 1};
    mio0_write_header(block.data(), &params);
    std::copy(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(flag_bytes),
              block.begin() + MIO0_HEADER_SIZE);
    std::copy(pairs.begin(), pairs.end(),
              block.begin() + static_cast<std::ptrdiff_t>(backref_offset));
    std::copy(literals.begin(), literals.end(),
              block.begin() + static_cast<std::ptrdiff_t>(literal_offset));
    return block;
}

int32_t inflate(const uint8_t *block, uint32_t block_size, uint8_t *dest, uint32_t *block_length) {
    if (block_size < MIO0_HEADER_SIZE)
        return -2;
    const bool big = block[0] == 'M' && block[1] == 'I' && block[2] == 'O' && block[3] == '0';
    const bool swapped = block[0] == 'I' && block[1] == 'M' && block[2] == '0' && block[3] == 'O';
    if (!big && !swapped)
        return -2;
    if (swapped) {
        std::fputs("Sorry, only big endian supported right now\n", stderr);
        std::fflush(stderr);
        return -1;
    }
    const uint64_t raw_size = read_be32(block + 4);
    const uint64_t size = block_size;
    // Checked before anything is written: the result must fit an int32_t, and no block can yield
    // more than ten times its size.
    if (raw_size > INT32_MAX || raw_size > size * 10)
        return -3;

    uint64_t flag_pos = MIO0_HEADER_SIZE;
    uint64_t pair_pos = read_be32(block + 8);
    uint64_t literal_pos = read_be32(block + 12);
    uint64_t out = 0;
    for (uint64_t token = 0; out < raw_size; ++token) {
        // Every eighth token moves on to a new flag byte. flag_pos is then one past the byte in
        // use, hence the - 1 below.
        if (token % 8 == 0 && flag_pos++ >= size)
            return -3;
        const bool literal = block[flag_pos - 1] & (0x80 >> (token % 8));
        if (literal) {
            if (literal_pos >= size)
                return -3;
            dest[out++] = block[literal_pos++];
            continue;
        }
        if (pair_pos + 2 > size)
            return -3;
        const uint64_t length = (block[pair_pos] >> 4) + 3u;
        const uint64_t distance = ((block[pair_pos] & 0x0Fu) << 8 | block[pair_pos + 1]) + 1;
        pair_pos += 2;
        // A pair may only reach back to bytes already written, so a pair as the first token is
        // always corrupt.
        if (distance > out)
            return -3;
        // Must go byte by byte: at distance 1 each byte read is the one just written. A last pair
        // longer than the space left is cut at raw_size, not rejected.
        for (uint64_t i = 0; i < length && out < raw_size; ++i, ++out)
            dest[out] = dest[out - distance];
    }
    if (block_length)
        *block_length = static_cast<uint32_t>(literal_pos);
    return static_cast<int32_t>(out);
}

}  // namespace rivtex::mio0_reference
