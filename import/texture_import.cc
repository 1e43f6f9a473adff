#include "import/texture_import.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mio0/mio0.h"
#include "texture/texture.h"
#include "util/report.h"

namespace rivtex::import {

namespace {

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

bool matched(const texture_job &job, const rgba_pixel *pixels, std::vector<uint8_t> *indices) {
    indices->resize(kTextureSize);
    ci_match match;
    if (rgba_to_ci8(pixels, &job.palette, kTextureWidth, kTextureHeight, job.current.data(),
                    indices->data(), &match) != 0) {
        return false;
    }
    if (match.inexact == 0)
        return true;
    if (job.exact) {
        const rgba_pixel &p = pixels[match.first_y * kTextureWidth + match.first_x];
        report_error(
            "%s: %u %s not in the palette; the first, at (%d, %d), is "
            "#%02X%02X%02X%02X\n",
            job.name.c_str(), static_cast<unsigned>(match.inexact),
            match.inexact == 1 ? "pixel is" : "pixels are", match.first_x, match.first_y, p.red,
            p.green, p.blue, p.alpha);
        return false;
    }
    report_error(
        "Warning: %s: %u %s not in the palette and take%s the nearest colour "
        "(squared distance up to %u)\n",
        job.name.c_str(), static_cast<unsigned>(match.inexact),
        match.inexact == 1 ? "pixel is" : "pixels are", match.inexact == 1 ? "s" : "",
        static_cast<unsigned>(match.max_error));
    return true;
}

bool packed(const texture_job &job, const std::vector<uint8_t> &indices, texture_result *result) {
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(kTextureSize));
    const int32_t length =
        mio0_compress(indices.data(), static_cast<int32_t>(kTextureSize), block.data());
    if (length < 0)
        return false;
    if (static_cast<uint32_t>(length) > job.block.room) {
        report_error("%s: packed texture is %u bytes, room is %u (%u over)\n", job.name.c_str(),
                     static_cast<unsigned>(length), static_cast<unsigned>(job.block.room),
                     static_cast<unsigned>(length - job.block.room));
        return false;
    }
    // The block must give the indices back before it may go into the image.
    uint8_t back[kTextureSize];
    if (mio0_inflate(block.data(), static_cast<uint32_t>(length), back, nullptr) !=
            static_cast<int32_t>(kTextureSize) ||
        std::memcmp(back, indices.data(), kTextureSize) != 0) {
        report_error("%s: the packed texture does not inflate back to its indices\n",
                     job.name.c_str());
        return false;
    }
    result->packed.assign(block.begin(), block.begin() + length);
    result->new_fingerprint = fingerprint(indices.data(), kTextureSize);
    return true;
}

}  // namespace

uint64_t fingerprint(const uint8_t *bytes, size_t size) {
    // Four lanes of eight bytes, multiplied and rotated, so the work per
    // byte does not wait on the one before; the tail byte by byte.
    uint64_t lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                         0x27D4EB2F165667C5ull};
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, bytes + at + 8 * lane, 8);
            lanes[lane] = std::rotl((lanes[lane] ^ word) * 0x9FB21C651E98DF25ull, 29);
        }
    }
    uint64_t hash = size;
    for (const uint64_t lane : lanes)
        hash = std::rotl((hash ^ lane) * 0x9FB21C651E98DF25ull, 31);
    for (; at < size; ++at)
        hash = (hash ^ bytes[at]) * 0x100000001B3ull;
    return hash ^ (hash >> 32);
}

texture_result import_texture(const texture_job &job) {
    texture_result result;
    struct stat status;
    if (stat(job.path.c_str(), &status) != 0 && errno == ENOENT) {
        result.result = outcome::no_file;
        return result;
    }
    int32_t width = 0, height = 0;
    const std::unique_ptr<rgba_pixel[], free_deleter> pixels(
        load_png_any_rgba(job.path.c_str(), &width, &height));
    if (!pixels)
        return result;
    if (width != kTextureWidth || height != kTextureHeight) {
        report_error("%s: image is %d x %d, textures are %d x %d\n", job.name.c_str(), width,
                     height, kTextureWidth, kTextureHeight);
        return result;
    }
    std::vector<uint8_t> indices;
    if (!matched(job, pixels.get(), &indices))
        return result;
    if (indices == job.current) {
        result.result = outcome::unchanged;
        return result;
    }
    if (!packed(job, indices, &result))
        return result;
    result.result = outcome::changed;
    return result;
}

}  // namespace rivtex::import
