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

// mio0_inflate that also gives the block's extent, as mio0_block_extent
// would, from the same pass (extent may be null).
int32_t mio0_inflate_extent(const uint8_t *block, uint32_t block_size, uint8_t *dest,
                            uint32_t *block_length, uint32_t *extent);

}  // namespace rivtex

#endif
