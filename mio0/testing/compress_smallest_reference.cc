// The smallest block as the library first computed it: every phase of every
// position expanded, no state dropped. Tests check the faster parse gives
// the same bytes.
#include <cstdint>
#include <cstring>

#include "mio0/match_finder.h"
#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/token_stream.h"

namespace rivtex::mio0_reference {
namespace {

using namespace mio0_detail;

// A block of T tokens, P pairs and L literals is
//   canonical_backref_offset(T) + 2P + L = 20 + 4 * floor((T + 15) / 32) + 2P + L
// bytes long. So every token costs the bytes of its area, and the token that
// takes the count from 32k + 16 to 32k + 17 costs 4 bytes more (a new word of
// flags and padding). With the count modulo 32 known, a parse's length is a
// sum over its tokens: the cheapest parse of every prefix for every count
// modulo 32 (its phase) gives the cheapest block, exactly.
constexpr int kPhases = 32;
constexpr uint32_t kWordPhase = 16;  // a token added in this phase costs kWordCost more
constexpr uint32_t kWordCost = 4;
constexpr uint32_t kLiteralCost = 1;
constexpr uint32_t kPairCost = 2;
// Above any real cost (at most 1.13 * 2^31) and far enough below 2^32 that
// a token's cost added to it does not wrap.
constexpr uint32_t kUnreached = 0xF0000000u;
// Costs of the positions a token can reach from the current one, by
// position modulo kRing.
constexpr int kRing = 32;
static_assert(kRing > kMaxMatch);

struct Parse {
    const uint8_t *src;
    int32_t n;
    uint8_t *longest;    // per position: the longest match (3 to 18), or 0
    uint16_t *distance;  // per position: the farthest distance of that length
    // Per position and phase: the length of the last token of the cheapest
    // parse of the prefix ending there, 0 while none.
    uint8_t *choice;
};

// Every position's longest match; a pair may take any length from 3 up to
// it, at its distance.
void find_longest(const Parse &parse, MatchFinder &finder) {
    std::memset(parse.longest, 0, static_cast<size_t>(parse.n));
    for (int32_t p = 1; p + kMinMatch <= parse.n; ++p) {
        const int32_t left = parse.n - p;
        finder.insert_up_to(p);
        const Match match = finder.find(p, left < kMaxMatch ? left : kMaxMatch);
        if (match.length >= kMinMatch) {
            parse.longest[p] = static_cast<uint8_t>(match.length);
            parse.distance[p] = static_cast<uint16_t>(match.distance);
        }
    }
}

// The cheapest cost of every phase at every position, from the start on:
// each position's row is the least over the tokens that end there (a literal
// first, then pairs from the nearest start back), the first of equal costs
// kept, so the parse is a fixed function of the input. Returns the phase of
// the cheapest whole parse.
uint32_t cheapest_parse(const Parse &parse) {
    // By position modulo kRing: the cost of a prefix plus the word of flags
    // one more token may start, by the phase after that token.
    alignas(64) uint32_t after[kRing][kPhases];
    alignas(64) uint32_t row[kPhases];
    alignas(64) uint32_t chosen[kPhases];
    for (uint32_t r = 0; r < kPhases; ++r)
        row[r] = r == 0 ? 0 : kUnreached;
    std::memset(parse.choice, 0, kPhases);
    for (int32_t p = 0;; ++p) {
        uint32_t *next = after[p % kRing];
        for (uint32_t r = 0; r < kPhases; ++r)
            next[(r + 1) % kPhases] = row[r] + (r == kWordPhase ? kWordCost : 0);
        if (p == parse.n)
            break;
        const int32_t to = p + 1;
        for (uint32_t r = 0; r < kPhases; ++r) {
            row[r] = next[r] + kLiteralCost;
            chosen[r] = 1;
        }
        for (int32_t length = kMinMatch; length <= kMaxMatch && length <= to; ++length) {
            if (parse.longest[to - length] < length)
                continue;
            const uint32_t *from = after[(to - length) % kRing];
            for (uint32_t r = 0; r < kPhases; ++r) {
                const uint32_t c = from[r] + kPairCost;
                const bool cheaper = c < row[r];
                row[r] = cheaper ? c : row[r];
                chosen[r] = cheaper ? static_cast<uint32_t>(length) : chosen[r];
            }
        }
        uint8_t *choice = parse.choice + static_cast<size_t>(to) * kPhases;
        for (uint32_t r = 0; r < kPhases; ++r)
            choice[r] = static_cast<uint8_t>(chosen[r]);
    }
    uint32_t best = 0;
    for (uint32_t r = 1; r < kPhases; ++r)
        best = row[r] < row[best] ? r : best;
    return best;
}

// Walks the choices back from the end, then writes the tokens in order;
// `path` holds n bytes.
void emit_tokens(const Parse &parse, uint32_t phase, uint8_t *path, Tokens &tokens) {
    size_t count = 0;
    for (int32_t p = parse.n; p > 0; ++count) {
        const uint8_t length = parse.choice[static_cast<size_t>(p) * kPhases + phase];
        path[count] = length;
        p -= length;
        phase = (phase + kPhases - 1) % kPhases;
    }
    int32_t p = 0;
    while (count > 0) {
        const uint8_t length = path[--count];
        if (length == 1) {
            tokens.literal(parse.src[p]);
        } else {
            tokens.pair(Match{length, parse.distance[p]});
        }
        p += length;
    }
}

}  // namespace

int32_t compress_smallest(const uint8_t *src, int32_t length, uint8_t *dest) {
    if (length < 0)
        return -1;
    const uint64_t n = static_cast<uint64_t>(length);
    const uint64_t finder_size = MatchFinder::memory_size(length);
    const uint64_t flag_size = (n + 7) / 8;
    // The finder's memory keeps the distances 2-byte aligned; then the
    // longest matches, the choices, the path and the token streams.
    buffer_ptr memory =
        allocate(finder_size + 2 * n + n + (n + 1) * kPhases + n + flag_size + 2 * n);
    if (!memory)
        return -1;
    uint8_t *const base = memory.get();
    Parse parse;
    parse.src = src;
    parse.n = length;
    parse.distance = reinterpret_cast<uint16_t *>(base + finder_size);
    parse.longest = base + finder_size + 2 * n;
    parse.choice = parse.longest + n;
    uint8_t *const path = parse.choice + (n + 1) * kPhases;
    Tokens tokens;
    tokens.flags = path + n;
    tokens.pairs = tokens.flags + flag_size;
    tokens.literals = tokens.pairs + n;
    std::memset(tokens.flags, 0, flag_size);

    MatchFinder finder(src, length, base);
    find_longest(parse, finder);
    emit_tokens(parse, cheapest_parse(parse), path, tokens);
    return write_block(tokens, static_cast<uint32_t>(n), dest);
}

}  // namespace rivtex::mio0_reference
