// mio0_inflate on arbitrary bytes: never a read outside the block or the
// destination, and a success fills exactly raw_size bytes.
#include <cstdlib>
#include <optional>
#include <vector>

#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // An exact-size copy, so a read past the end is caught.
    const std::vector<uint8_t> block(data, data + size);
    mio0_params params;
    uint32_t raw_size = 0;
    if (size >= MIO0_HEADER_SIZE && mio0_read_params(block.data(), &params)) {
        raw_size = params.raw_size;
    }
    if (raw_size > (1u << 22))
        return 0;  // keep memory sane
    std::vector<uint8_t> dest(raw_size), expected(raw_size);
    uint32_t length = 0, expected_length = 0;
    const int32_t result =
        mio0_inflate(block.data(), static_cast<uint32_t>(size), dest.data(), &length);
    if (result >= 0 && static_cast<uint32_t>(result) != raw_size)
        std::abort();
    // The plain loop agrees on every result, and on the bytes of a success.
    const int32_t plain = rivtex::mio0_reference::inflate(block.data(), static_cast<uint32_t>(size),
                                                          expected.data(), &expected_length);
    if (plain != result)
        std::abort();
    if (result >= 0 && (dest != expected || length != expected_length))
        std::abort();
    // The extent from the inflating pass is the token walk's.
    uint32_t extent = 0;
    const int32_t again = rivtex::mio0_inflate_extent(block.data(), static_cast<uint32_t>(size),
                                                      dest.data(), nullptr, &extent);
    const std::optional<uint32_t> walked =
        rivtex::mio0_block_extent(block.data(), static_cast<uint32_t>(size));
    if (again != result || (result >= 0 && params.is_big_endian && walked != extent) ||
        (result < 0 && walked.has_value())) {
        std::abort();
    }
    return 0;
}
