/*
 * Packs a buffer into a MIO0 block in two stages. The greedy parse first fills three separate
 * streams (flags, pairs and literals) in one workspace. Then write_block computes the offsets from
 * their sizes and copies them behind a header. Only the second stage writes to dest, so a failed
 * allocation leaves it untouched.
 */
#include <cstdint>
#include <cstring>

#include "mio0/match_finder.h"
#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "mio0/token_stream.h"

namespace {

using rivtex::mio0_detail::kMaxMatch;
using rivtex::mio0_detail::kMinMatch;
using rivtex::mio0_detail::Match;
using rivtex::mio0_detail::MatchFinder;
using rivtex::mio0_detail::Tokens;

// The greedy parse: the first byte is always a literal, then at each position
// the finder's choice when it is long enough, else a literal.
void choose_tokens(const uint8_t *src, int32_t n, MatchFinder &finder, Tokens &tokens) {
    // Empty input has no first byte to read.
    if (n == 0)
        return;
    tokens.literal(src[0]);
    int32_t p = 1;
    while (p < n) {
        const int32_t left = n - p;
        // Caps the match at the end of the input, so a pair never stands for more bytes than are
        // left.
        const int32_t m = left < kMaxMatch ? left : kMaxMatch;
        finder.insert_up_to(p);
        // With fewer than kMinMatch bytes left no pair is possible; the zero length sends them out
        // as literals.
        const Match match = m >= kMinMatch ? finder.find(p, m) : Match{0, 0};
        if (match.length >= kMinMatch) {
            tokens.pair(match);
            p += match.length;
        } else {
            tokens.literal(src[p]);
            ++p;
        }
    }
}

}  // namespace

extern "C" int32_t mio0_compress(const uint8_t *src, int32_t length, uint8_t *dest) {
    using namespace rivtex::mio0_detail;
    if (length < 0)
        return -1;
    const uint64_t n = static_cast<uint64_t>(length);
    const uint64_t finder_size = MatchFinder::memory_size(length);
    // One bit for each token, and there are at most n tokens: 9 bytes of input need 2 flag bytes.
    const uint64_t flag_size = (n + 7) / 8;
    // Each pair stands for at least three input bytes, so n bytes hold them all.
    const workspace memory(finder_size + flag_size + 2 * n);
    if (!memory.get())
        return -1;

    Tokens tokens;
    // The workspace holds the finder's memory, the flags, n bytes of pairs and n bytes of
    // literals, in that order. The sizes here must match the sum allocated above.
    tokens.flags = memory.get() + finder_size;
    tokens.pairs = tokens.flags + flag_size;
    tokens.literals = tokens.pairs + n;
    std::memset(tokens.flags, 0, flag_size);
    MatchFinder finder(src, length, memory.get());
    choose_tokens(src, length, finder, tokens);

    return write_block(tokens, static_cast<uint32_t>(n), dest);
}

namespace rivtex::mio0_detail {

// Lays out header, flags, zero padding, pairs and literals. The length is checked before the first
// write, so a block that is too long leaves dest as it was.
int32_t write_block(const Tokens &tokens, uint32_t raw_size, uint8_t *dest) {
    const uint64_t used_flags = (uint64_t{tokens.count} + 7) / 8;
    const uint64_t backref_offset = canonical_backref_offset(tokens.count);
    const uint64_t literal_offset = backref_offset + tokens.pair_bytes;
    const uint64_t block_length = literal_offset + tokens.literal_count;
    // An incompressible input near 2 GiB gives a block whose length the
    // result cannot hold.
    if (block_length > INT32_MAX) {
        report_error("MIO0 block of %llu bytes is too long\n",
                     static_cast<unsigned long long>(block_length));
        return -1;
    }

    const mio0_params params = {raw_size, static_cast<uint32_t>(backref_offset),
                                static_cast<uint32_t>(literal_offset), 1};
    mio0_write_header(dest, &params);
    std::memcpy(dest + MIO0_HEADER_SIZE, tokens.flags, used_flags);
    // Clears the gap up to the pairs. With 17 tokens the flags take 3 bytes and the pairs start at
    // 24, so 24 - 16 - 3 = 5 bytes are zeroed.
    std::memset(dest + MIO0_HEADER_SIZE + used_flags, 0,
                backref_offset - MIO0_HEADER_SIZE - used_flags);
    std::memcpy(dest + backref_offset, tokens.pairs, tokens.pair_bytes);
    std::memcpy(dest + literal_offset, tokens.literals, tokens.literal_count);
    return static_cast<int32_t>(block_length);
}

}  // namespace rivtex::mio0_detail
