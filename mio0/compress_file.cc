/*
 * Packs a whole file in memory: it measures and reads the input, compresses it into a second
 * buffer and only then hands the block to write_output. A failure before that returns its code
 * with the output path untouched.
 */
#include <cstdint>
#include <cstdio>

#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "util/platform.h"

extern "C" int32_t mio0_compress_file(const char *in_path, const char *out_path) {
    using namespace rivtex::mio0_detail;
    file_ptr in(rivtex::open_file(in_path, "rb"));
    if (!in)
        return kInputNotOpened;
    const int64_t file_size = rivtex::stream_size(in.get());
    if (file_size < 0 || !rivtex::seek_to(in.get(), 0))
        return kInputShort;
    // The length is a signed 32-bit value. A stream that reports such a
    // length and yields no byte (a directory) is simply not readable.
    if (file_size > INT32_MAX) {
        uint8_t probe;
        if (std::fread(&probe, 1, 1, in.get()) != 1)
            return kInputShort;
        report_error("%s: files of 2 GiB or more cannot be packed\n", in_path);
        return kInputShort;
    }
    const size_t size = static_cast<size_t>(file_size);

    buffer_ptr data = allocate(size);
    if (!data)
        return kInputShort;
    // An empty file passes, as zero bytes are asked for and zero are read.
    if (std::fread(data.get(), 1, size, in.get()) != size)
        return kInputShort;
    // Sized in 64 bits, so that the bound for an input near 2 GiB does not wrap where size_t has
    // 32.
    buffer_ptr block = allocate(MIO0_MAX_BLOCK_SIZE(uint64_t{size}));
    if (!block)
        return kInputShort;
    // The cast keeps the value, since lengths above INT32_MAX have returned already.
    const int32_t block_length =
        mio0_compress(data.get(), static_cast<int32_t>(file_size), block.get());
    if (block_length < 0)
        return kInputShort;

    return write_output(out_path, block.get(), static_cast<size_t>(block_length));
}
