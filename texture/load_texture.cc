/*
 * Reads a texture image out of a file and returns it as decoded pixels. Both loaders call
 * read_texels, which checks the request and fetches the raw texels, then pass those to the decoder
 * for their pixel type. A failure at either step comes back as null.
 */
#include <cstdint>
#include <cstdio>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/report.h"

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

// The deepest texel of any format; a deeper one could not be sized sensibly.
constexpr int32_t kMaxDepth = 32;

// The texels of the image at offset in path, or null after the message.
buffer_ptr read_texels(const char *path, int32_t offset, int32_t width, int32_t height,
                       int32_t depth, uint32_t bytes_per_pixel) {
    file_ptr file(std::fopen(path, "rb"));
    if (!file)
        return nullptr;
    // A negative offset fails here, but one past the end usually does not and shows up as a short
    // read.
    if (std::fseek(file.get(), offset, SEEK_SET) != 0) {
        report_error("Error seeking to 0x%X in file '%s'\n", static_cast<unsigned>(offset), path);
        return nullptr;
    }
    // Negative depths must go before the cast to unsigned below. Others in range, such as 2, pass
    // on to the decoder.
    if (depth < 0 || depth > kMaxDepth) {
        report_invalid_depth(depth);
        return nullptr;
    }
    // The limit takes in the decoded pixel size, not just the texels in the file.
    const std::optional<uint32_t> count = checked_pixel_count(width, height, bytes_per_pixel);
    if (!count)
        return nullptr;
    const std::optional<uint32_t> size = texel_bytes(*count, static_cast<uint32_t>(depth));
    if (!size) {
        report_error("Error invalid image size %d x %d\n", static_cast<int>(width),
                     static_cast<int>(height));
        return nullptr;
    }
    buffer_ptr texels = allocate_buffer(*size);
    if (!texels)
        return nullptr;
    // With an element size of 1 the result counts bytes, so a partial read is a failure; an empty
    // image reads 0 of 0 and passes.
    if (std::fread(texels.get(), 1, *size, file.get()) != *size) {
        report_error("Error reading 0x%X bytes at 0x%X from '%s'\n", static_cast<unsigned>(*size),
                     static_cast<unsigned>(offset), path);
        return nullptr;
    }
    return texels;
}

}  // namespace

extern "C" rgba_pixel *load_rgba_texture(const char *path, int32_t offset, int32_t width,
                                         int32_t height, int32_t depth) {
    // The raw texels stay alive until the decoder has returned.
    const buffer_ptr texels = read_texels(path, offset, width, height, depth, sizeof(rgba_pixel));
    return texels ? texels_to_rgba(texels.get(), width, height, depth) : nullptr;
}

extern "C" ia_pixel *load_ia_texture(const char *path, int32_t offset, int32_t width,
                                     int32_t height, int32_t depth) {
    const buffer_ptr texels = read_texels(path, offset, width, height, depth, sizeof(ia_pixel));
    return texels ? texels_to_ia(texels.get(), width, height, depth) : nullptr;
}
