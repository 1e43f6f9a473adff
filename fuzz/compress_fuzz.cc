// The compressor: every block inflates back to its input, and on short inputs
// it is byte for byte the block of the exhaustive search.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(size));
    const int32_t length = mio0_compress(input.data(), static_cast<int32_t>(size), block.data());
    if (length < 20 || static_cast<size_t>(length) > block.size())
        std::abort();
    block.resize(static_cast<size_t>(length));

    std::vector<uint8_t> restored(size);
    uint32_t block_length = 0;
    if (mio0_inflate(block.data(), static_cast<uint32_t>(length), restored.data(), &block_length) !=
            static_cast<int32_t>(size) ||
        restored != input || block_length != static_cast<uint32_t>(length)) {
        std::abort();
    }
    if (size <= 1024 && rivtex::mio0_reference::compress(input.data(), size) != block) {
        std::abort();
    }
    return 0;
}
