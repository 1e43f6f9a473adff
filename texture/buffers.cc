/*
 * Allocates buffers and does the size arithmetic for images, in 64 bits so that a product too
 * large for 32 bits is caught, not wrapped. Failures come back as null or nullopt. Of these,
 * texel_bytes prints no message and leaves that to its caller.
 */
#include <cstdint>
#include <cstdlib>

#include "texture/texture_internal.h"
#include "util/report.h"

namespace rivtex::texture_detail {

void *allocate(uint32_t size) {
    // Zero asks for 1 byte, so null can only mean failure.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        report_error("Error allocating %u bytes\n", static_cast<unsigned>(size));
    return p;
}

std::optional<uint32_t> checked_pixel_count(int32_t width, int32_t height,
                                            uint32_t bytes_per_pixel) {
    if (width >= 0 && height >= 0) {
        const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (count * bytes_per_pixel <= UINT32_MAX)
            return static_cast<uint32_t>(count);
    }
    report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                 static_cast<int>(height));
    return std::nullopt;
}

std::optional<uint32_t> texel_bytes(uint32_t count, uint32_t depth) {
    const uint64_t bytes = (static_cast<uint64_t>(count) * depth + 7) / 8;
    if (bytes > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

void report_invalid_depth(int32_t depth) {
    report_error("Error invalid depth %d\n", static_cast<int>(depth));
}

}  // namespace rivtex::texture_detail
