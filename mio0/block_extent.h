// How far into the ROM a block reaches; for the project's own tools, not part
// of the public header.
#ifndef RIVTEX_MIO0_BLOCK_EXTENT_H
#define RIVTEX_MIO0_BLOCK_EXTENT_H

#include <cstdint>
#include <optional>

namespace rivtex {

// The end of the furthest byte a big-endian block uses, counted from its
// start: its header, the flag bytes of its tokens, its pairs or its literals,
// whichever reaches furthest. Nothing when the block is not one that
// mio0_inflate accepts within block_size bytes.
std::optional<uint32_t> mio0_block_extent(const uint8_t *block, uint32_t block_size);

}  // namespace rivtex

#endif
