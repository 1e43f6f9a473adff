// Inputs for the codec's tests and benchmarks, each a fixed function of its
// seed: texture-like sprites and data of simpler kinds.
#ifndef RIVTEX_MIO0_SAMPLES_H
#define RIVTEX_MIO0_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rivtex::mio0_samples {

constexpr size_t kSpriteSide = 64;
constexpr size_t kSpriteSize = kSpriteSide * kSpriteSide;

// count 64 x 64 sprites of 8-bit colour indices, one after the other: runs of
// background, a few outlined and shaded shapes, a little noise.
std::vector<uint8_t> sprites(size_t count, uint32_t seed);

// n bytes drawn uniformly from the first `alphabet` byte values (1 to 256).
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, uint32_t alphabet = 256);

// n bytes in runs of one repeated value, each 16 to 1040 bytes long.
std::vector<uint8_t> long_runs(size_t n, uint32_t seed);

// n bytes repeating one random pattern of `period` bytes.
std::vector<uint8_t> periodic(size_t n, size_t period, uint32_t seed);

// n bytes assembled from copies of earlier bytes at distances near 1 and
// near the window's edge, runs, periodic stretches and noise.
std::vector<uint8_t> structured(size_t n, uint32_t seed);

}  // namespace rivtex::mio0_samples

#endif
