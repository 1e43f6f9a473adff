/*
 * Inflates the block at an offset of one file into another file. Everything from the offset to the
 * end is read into memory, checked and inflated before the output is opened, so a bad block leaves
 * out_path untouched.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "util/platform.h"

extern "C" int32_t mio0_inflate_file(const char *in_path, uint32_t offset, const char *out_path) {
    using namespace rivtex::mio0_detail;
    file_ptr in(rivtex::open_file(in_path, "rb"));
    if (!in)
        return kInputNotOpened;
    const int64_t file_size = rivtex::stream_size(in.get());
    // An offset equal to the file size passes here; the empty region then fails the header test as
    // kNotABlock.
    if (file_size < 0 || static_cast<uint64_t>(file_size) < offset)
        return kInputShort;
    const uint64_t region_size = static_cast<uint64_t>(file_size) - offset;
    if (region_size > UINT32_MAX)
        return kInputShort;

    buffer_ptr region = allocate(region_size);
    if (!region)
        return kInputShort;
    if (!rivtex::seek_to(in.get(), offset) ||
        std::fread(region.get(), 1, region_size, in.get()) != region_size) {
        return kInputShort;
    }

    mio0_params params;
    // The size test must come first, as reading the parameters needs a whole header.
    if (region_size < MIO0_HEADER_SIZE || !mio0_read_params(region.get(), &params)) {
        return kNotABlock;
    }
    // Refuse a forged size before allocating for it: no block of this region
    // can inflate to more than max_inflated_size bytes.
    if (params.raw_size > max_inflated_size(region_size))
        return kNotABlock;
    // Exactly raw_size bytes are enough: mio0_inflate makes its wide copies only where they fit.
    buffer_ptr inflated = allocate(params.raw_size);
    if (!inflated)
        return kInputShort;
    const int32_t written =
        mio0_inflate(region.get(), static_cast<uint32_t>(region_size), inflated.get(), nullptr);
    if (written < 0)
        return kNotABlock;

    return write_output(out_path, inflated.get(), static_cast<size_t>(written));
}
