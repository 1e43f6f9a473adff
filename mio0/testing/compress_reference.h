// Plain implementations of the codec's rules, for tests, benchmarks and fuzz
// targets to check the library against: the greedy parse by an exhaustive
// scan of the window, and the inflater as one byte-at-a-time loop.
#ifndef RIVTEX_COMPRESS_REFERENCE_H
#define RIVTEX_COMPRESS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rivtex::mio0_reference {

// The canonical block for n bytes of src, every candidate compared in turn;
// with stop_at_cap, a position's scan ends at the first candidate that
// reaches the longest length allowed, which gives the same block.
std::vector<uint8_t> compress(const uint8_t *src, size_t n, bool stop_at_cap = false);

// The length of the smallest block in the canonical layout for n bytes of
// src, each token a literal or a pair of 3 to 18 bytes that some distance
// within the window gives, ending within the input. By trying every parse:
// exponential, for short inputs only.
size_t smallest_block_length(const uint8_t *src, size_t n);

// The same length found for every count of tokens in turn: the fewest pair
// and literal bytes of any parse with exactly that many tokens, plus that
// count's header and flags. Quadratic, for inputs of a few hundred bytes.
size_t smallest_block_length_by_count(const uint8_t *src, size_t n);

// Same contract and bytes as mio0_compress_smallest, by the plain form of
// its parse: every phase of every position expanded.
int32_t compress_smallest(const uint8_t *src, int32_t length, uint8_t *dest);

// Same contract and results as mio0_inflate, byte-swapped message included.
int32_t inflate(const uint8_t *block, uint32_t block_size, uint8_t *dest, uint32_t *block_length);

}  // namespace rivtex::mio0_reference

#endif
