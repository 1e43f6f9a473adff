// The smallest block: the cheapest parse over the whole length of the block
// the canonical layout makes of it.
#include <bit>
#include <cstdint>
#include <cstring>

#include "mio0/match_finder.h"
#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "mio0/token_stream.h"

namespace {

using namespace rivtex::mio0_detail;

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
// Costs of the positions a token can reach from the current one, by
// position modulo kRing.
constexpr int kRing = 32;
static_assert(kRing > kMaxMatch);

struct Parse {
    const uint8_t *src;
    int32_t n;
    // Per position: bit length - kMinMatch set for each length of a pair
    // that ends there.
    uint16_t *ending;
    uint16_t *distance;  // per position: the farthest distance of that length
    // Per position: the cheapest cost of its prefix, and by phase how far
    // above it each phase's cheapest cost lies (kept costs 0 to kWordCost).
    int64_t *least;
    uint8_t *above;
};

// Whether the `count` bytes at a and b (count at most kMaxMatch) are equal.
bool same_bytes(const uint8_t *a, const uint8_t *b, int32_t count) {
    if (a[0] != b[0])
        return false;
    int32_t at = 0;
    for (; at + 8 <= count; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y)
            return false;
    }
    for (; at < count; ++at) {
        if (a[at] != b[at])
            return false;
    }
    return true;
}

// Every position's longest match; a pair may take any length from 3 up to
// it, at its distance. The longest match is a function of the position, so
// where the last match found goes on up to the cap, that is the longest and
// the finder is not asked; its distance (0 here) is asked for only when a
// pair of the cheapest parse starts there (resolve_distances).
void find_longest(const Parse &parse, MatchFinder &finder) {
    std::memset(parse.ending, 0, (static_cast<size_t>(parse.n) + 1) * sizeof(uint16_t));
    const uint8_t *const src = parse.src;
    int32_t last = 0;  // the distance of the last match found, or 0
    for (int32_t p = 1; p + kMinMatch <= parse.n; ++p) {
        const int32_t left = parse.n - p;
        const int32_t cap = left < kMaxMatch ? left : kMaxMatch;
        int32_t length = 0;
        if (last > 0 && same_bytes(src + p - last, src + p, cap)) {
            length = cap;
            parse.distance[p] = 0;
        } else {
            // The positions passed over are indexed in one go.
            finder.insert_up_to(p);
            const Match match = finder.find(p, cap);
            length = match.length;
            last = match.length >= kMinMatch ? match.distance : 0;
            parse.distance[p] = static_cast<uint16_t>(last);
        }
        for (int32_t l = kMinMatch; l <= length; ++l)
            parse.ending[p + l] |= static_cast<uint16_t>(1u << (l - kMinMatch));
    }
}

// One cost per phase in two vectors of 16 bytes, the width every target
// has, so that compilers keep them in registers and take the lanes' minimum
// in one instruction.
using Cost = uint8_t;
// Passed by value only between this file's own functions, all inlined.
#pragma GCC diagnostic ignored "-Wpsabi"
using Half = Cost __attribute__((vector_size(16)));
// The same bytes as two 64-bit lanes, for moves that need no byte shuffle.
using Words = uint64_t __attribute__((vector_size(16)));

struct Row {
    Half lo, hi;  // phases 0 to 15, 16 to 31
};
static_assert(sizeof(Row) == kPhases);

Row splat(Cost v) {
    return {Half{} + v, Half{} + v};
}

Row operator+(Row a, Cost v) {
    return {static_cast<Half>(a.lo + v), static_cast<Half>(a.hi + v)};
}

Row operator-(Row a, Cost v) {
    return {static_cast<Half>(a.lo - v), static_cast<Half>(a.hi - v)};
}

Row operator+(Row a, Row b) {
    return {a.lo + b.lo, a.hi + b.hi};
}

Half least_of(Half a, Half b) {
    return a < b ? a : b;
}

Row least_of(Row a, Row b) {
    return {least_of(a.lo, b.lo), least_of(a.hi, b.hi)};
}

Words words(Half h) {
    return reinterpret_cast<Words>(h);
}

Half half(Words w) {
    return reinterpret_cast<Half>(w);
}

// The least lane.
Cost least_lane(Row row) {
    Half h = least_of(row.lo, row.hi);
    if constexpr (std::endian::native == std::endian::little) {
        h = least_of(h, half(__builtin_shufflevector(words(h), words(h), 1, 0)));
        // Lane 0 of each step holds the least of twice as many lanes.
        h = least_of(h, half(words(h) >> 32));
        h = least_of(h, half(words(h) >> 16));
        h = least_of(h, half(words(h) >> 8));
        return h[0];
    }
    Cost least = h[0];
    for (int r = 1; r < 16; ++r)
        least = h[r] < least ? h[r] : least;
    return least;
}

// Lane r + 1 takes lane r, and lane 0 lane 31: the phase after one more
// token. Lane r is byte r of the 64-bit words on little-endian targets.
Row one_token_on(Row row) {
    if constexpr (std::endian::native == std::endian::little) {
        const Words lo = words(row.lo), hi = words(row.hi);
        const Words lo_top = lo >> 56, hi_top = hi >> 56;
        return {half(lo << 8 | __builtin_shufflevector(hi_top, lo_top, 1, 2)),
                half(hi << 8 | __builtin_shufflevector(lo_top, hi_top, 1, 2))};
    }
    Row next;
    for (int r = 1; r < 16; ++r) {
        next.lo[r] = row.lo[r - 1];
        next.hi[r] = row.hi[r - 1];
    }
    next.lo[0] = row.hi[15];
    next.hi[0] = row.lo[15];
    return next;
}

// Costs above the position's cheapest: kept up to kWordCost, else kDropped.
Row capped(Row above, Cost dropped) {
    const Half kept = Half{} + static_cast<Cost>(kWordCost);
    const auto cap = [&](Half h) {
        const Half over = least_of(h, kept + 1) == kept + 1;
        return (h & ~over) | (static_cast<Half>(Half{} + dropped) & over);
    };
    return {cap(above.lo), cap(above.hi)};
}

// The slot of position p (never negative) in a ring of kRing.
uint32_t ring_slot(int32_t p) {
    static_assert((kRing & (kRing - 1)) == 0);
    return static_cast<uint32_t>(p) & (kRing - 1);
}

// The cheapest cost of every phase at every position, from the start on,
// as the least of the tokens that end there; parse.least and parse.above
// hold them, and the walk back (emit_tokens) finds which token gave each.
// Returns the phase of the cheapest whole parse.
//
// The phases of one rest of the input differ by at most one word of flags in
// what it costs them, so a state that costs more than kWordCost above the
// cheapest of its position lies on no cheapest parse, nor on the cheapest
// parse of any later prefix, nor ties with a state of one: it is capped at
// kDropped. The cheapest parse and every state on it are those of the full
// table, ties included.
//
// The tokens' sources are kept by position modulo kRing as one byte a phase:
// their cost plus the word of flags one more token may start, by the phase
// after that token, less `reference`, plus kBias. The cheapest costs of
// positions a token apart differ by less than a token of literals and two
// words, and `reference` follows the cheapest cost within kDrift, so every
// source a token can reach lies within a byte, the dropped ones above all
// the kept; a source farther back may wrap around, unread.
uint32_t cheapest_parse(const Parse &parse) {
    constexpr Cost kDropped = 100;
    constexpr int64_t kBias = 64;
    constexpr int64_t kDrift = 16;
    Row sources[kRing];
    Row word = splat(0);
    static_assert(kWordPhase + 1 >= 16 && kWordPhase + 1 < kPhases);
    word.hi[kWordPhase + 1 - 16] = kWordCost;
    Row row = splat(kDropped);
    row.lo[0] = 0;
    int64_t least = 0, reference = 0;
    for (int32_t p = 0;; ++p) {
        std::memcpy(parse.above + static_cast<size_t>(p) * kPhases, &row, kPhases);
        parse.least[p] = least;
        if (least - reference > kDrift || reference - least > kDrift) {
            const auto by = static_cast<Cost>(least - reference);
            for (Row &source : sources)
                source = source - by;
            reference = least;
        }
        sources[ring_slot(p)] =
            one_token_on(row) + word + static_cast<Cost>(least - reference + kBias);
        if (p == parse.n)
            break;
        const int32_t to = p + 1;
        // A literal costs one byte less than a pair: taken a byte lower, the
        // pairs' cost is added to all alike.
        Row best = sources[ring_slot(p)] - static_cast<Cost>(kPairCost - kLiteralCost);
        for (uint32_t lengths = parse.ending[to]; lengths != 0; lengths &= lengths - 1) {
            const int32_t length = kMinMatch + std::countr_zero(lengths);
            best = least_of(best, sources[ring_slot(to - length)]);
        }
        const Cost low = least_lane(best);
        row = capped(best - low, kDropped);
        least = reference - kBias + low + kPairCost;
    }
    uint32_t best = 0;
    const uint8_t *last = parse.above + static_cast<size_t>(parse.n) * kPhases;
    for (uint32_t r = 1; r < kPhases; ++r)
        best = last[r] < last[best] ? r : best;
    return best;
}

// The cost of the state at a position and phase, as the table holds it.
int64_t cost_at(const Parse &parse, int32_t p, uint32_t phase) {
    return parse.least[p] + parse.above[static_cast<size_t>(p) * kPhases + phase];
}

// The last token of the state's cheapest parse: of the tokens whose cost
// from their start gives the state's cost, the first of the order the table
// breaks ties in (the literal, then the pairs from the nearest start back).
uint8_t last_token(const Parse &parse, int32_t to, uint32_t phase) {
    const uint32_t before = (phase + kPhases - 1) % kPhases;
    const int64_t word = before == kWordPhase ? kWordCost : 0;
    const int64_t cost = cost_at(parse, to, phase);
    if (cost_at(parse, to - 1, before) + word + kLiteralCost == cost)
        return 1;
    for (uint32_t lengths = parse.ending[to]; lengths != 0; lengths &= lengths - 1) {
        const int32_t length = kMinMatch + std::countr_zero(lengths);
        if (cost_at(parse, to - length, before) + word + kPairCost == cost)
            return static_cast<uint8_t>(length);
    }
    return 1;  // not reached: the cost came from one of them
}

// Walks the choices back from the end into `path` (n bytes, last token
// first); returns the number of tokens.
size_t walk_back(const Parse &parse, uint32_t phase, uint8_t *path) {
    size_t count = 0;
    for (int32_t p = parse.n; p > 0; ++count) {
        const uint8_t length = last_token(parse, p, phase);
        path[count] = length;
        p -= length;
        phase = (phase + kPhases - 1) % kPhases;
    }
    return count;
}

// The finder's distance at every pair of the path that find_longest left
// without one, from a finder started again in `memory`.
void resolve_distances(const Parse &parse, const uint8_t *path, size_t count, void *memory) {
    MatchFinder finder(parse.src, parse.n, memory);
    int32_t p = 0;
    for (size_t k = count; k > 0; p += path[--k]) {
        if (path[k - 1] == 1 || parse.distance[p] != 0)
            continue;
        const int32_t left = parse.n - p;
        finder.insert_up_to(p);
        parse.distance[p] =
            static_cast<uint16_t>(finder.find(p, left < kMaxMatch ? left : kMaxMatch).distance);
    }
}

void write_tokens(const Parse &parse, const uint8_t *path, size_t count, Tokens &tokens) {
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

extern "C" int32_t mio0_compress_smallest(const uint8_t *src, int32_t length, uint8_t *dest) {
    if (length < 0)
        return -1;
    const uint64_t n = static_cast<uint64_t>(length);
    const uint64_t finder_size = MatchFinder::memory_size(length);
    const uint64_t flag_size = (n + 7) / 8;
    // The finder's memory, then the distances and the pairs ending at each
    // position (2-byte aligned, as the finder's size keeps them), the least
    // costs (8-byte aligned), the costs above them, the path and the token
    // streams.
    const uint64_t ending_at = finder_size + 2 * n;
    const uint64_t least_at = (ending_at + 2 * (n + 1) + 7) / 8 * 8;
    const uint64_t above_at = least_at + 8 * (n + 1);
    const uint64_t path_at = above_at + (n + 1) * kPhases;
    const workspace memory(path_at + n + flag_size + 2 * n);
    if (!memory.get())
        return -1;
    uint8_t *const base = memory.get();
    Parse parse;
    parse.src = src;
    parse.n = length;
    parse.distance = reinterpret_cast<uint16_t *>(base + finder_size);
    parse.ending = reinterpret_cast<uint16_t *>(base + ending_at);
    parse.least = reinterpret_cast<int64_t *>(base + least_at);
    parse.above = base + above_at;
    uint8_t *const path = base + path_at;
    Tokens tokens;
    tokens.flags = path + n;
    tokens.pairs = tokens.flags + flag_size;
    tokens.literals = tokens.pairs + n;
    std::memset(tokens.flags, 0, flag_size);

    {
        MatchFinder finder(src, length, base);
        find_longest(parse, finder);
    }
    const size_t count = walk_back(parse, cheapest_parse(parse), path);
    resolve_distances(parse, path, count, base);
    write_tokens(parse, path, count, tokens);
    return write_block(tokens, static_cast<uint32_t>(n), dest);
}
