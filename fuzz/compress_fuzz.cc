// The compressors: every block inflates back to its input; on short inputs
// the greedy block is byte for byte the exhaustive search's, the smallest
// block never longer than the greedy one, byte for byte the plain parse's and,
// up to 64 bytes, as short as the best parse.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The block's length; aborts unless it inflates back to the input and
// reports that length as its own.
size_t round_trip(int32_t (*compressor)(const uint8_t *, int32_t, uint8_t *), const Bytes &input,
                  Bytes *block) {
    const size_t size = input.size();
    block->assign(MIO0_MAX_BLOCK_SIZE(size), 0);
    const int32_t length = compressor(input.data(), static_cast<int32_t>(size), block->data());
    if (length < 20 || static_cast<size_t>(length) > block->size())
        std::abort();
    block->resize(static_cast<size_t>(length));
    Bytes restored(size);
    uint32_t block_length = 0;
    if (mio0_inflate(block->data(), static_cast<uint32_t>(length), restored.data(),
                     &block_length) != static_cast<int32_t>(size) ||
        restored != input || block_length != static_cast<uint32_t>(length)) {
        std::abort();
    }
    return static_cast<size_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const Bytes input(data, data + size);
    Bytes block;
    const size_t greedy = round_trip(mio0_compress, input, &block);
    if (size <= 1024 && rivtex::mio0_reference::compress(input.data(), size) != block)
        std::abort();
    // The smallest block costs some 40 times the greedy one's time; the
    // tests try it on larger inputs.
    if (size > 256)
        return 0;
    const size_t smallest = round_trip(mio0_compress_smallest, input, &block);
    if (smallest > greedy)
        std::abort();
    Bytes plain(MIO0_MAX_BLOCK_SIZE(size));
    plain.resize(static_cast<size_t>(rivtex::mio0_reference::compress_smallest(
        input.data(), static_cast<int32_t>(size), plain.data())));
    if (plain != block)
        std::abort();
    if (size <= 16 && smallest != rivtex::mio0_reference::smallest_block_length(input.data(), size))
        std::abort();
    if (size <= 64 &&
        smallest != rivtex::mio0_reference::smallest_block_length_by_count(input.data(), size)) {
        std::abort();
    }
    return 0;
}
