#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

using namespace rivtex::texture_detail;
using rivtex::report_error;

constexpr int32_t kTileSide = 32;
// Tile origins step by one less than the side: neighbours share an edge.
constexpr int32_t kTileStep = 31;
constexpr uint32_t kTileBytes = kTileSide * kTileSide * 2;

// IA8 takes each channel / 17, IA4 its intensity / 36: the inverses of the
// decoders' steps.
constexpr uint8_t kIa8Step = 17;
constexpr uint8_t kIa4IntensityStep = 36;

// The existing file opened for update (never created) and positioned at
// offset; null, silently when it cannot be opened, after the message when the
// seek fails.
file_ptr open_at(const char *path, int32_t offset) {
    file_ptr file(rivtex::open_file(path, "r+b"));
    if (file && std::fseek(file.get(), offset, SEEK_SET) != 0) {
        report_error("Error seeking to 0x%X in file '%s'\n", static_cast<unsigned>(offset), path);
        return nullptr;
    }
    return file;
}

// Pushes the bytes out of the stream's buffer as well, so that a full disk
// shows up as a failed write instead of being lost at the close.
bool write_through(std::FILE *file, const uint8_t *bytes, size_t size) {
    return std::fwrite(bytes, 1, size, file) == size && std::fflush(file) == 0;
}

bool close_file(file_ptr file) {
    return std::fclose(file.release()) == 0;
}

void encode_rgba(const rgba_pixel *pixels, uint32_t count, int32_t depth, uint8_t *out) {
    for (uint32_t k = 0; k < count; ++k) {
        const rgba_pixel &p = pixels[k];
        if (depth == 16) {
            encode_rgba16(p.red, p.green, p.blue, p.alpha, out + 2 * k);
        } else {
            std::memcpy(out + 4 * k, &p, 4);
        }
    }
}

// out starts all zero: IA4 and IA1 only set the bits of their texels, and
// the unused bits of a partly filled last byte stay 0.
void encode_ia(const ia_pixel *pixels, uint32_t count, int32_t depth, uint8_t *out) {
    for (uint32_t k = 0; k < count; ++k) {
        const ia_pixel &p = pixels[k];
        switch (depth) {
            case 16:
                out[2 * k] = p.intensity;
                out[2 * k + 1] = p.alpha;
                break;
            case 8:
                out[k] = static_cast<uint8_t>((p.intensity / kIa8Step) << 4 | p.alpha / kIa8Step);
                break;
            case 4: {
                const uint8_t nibble = static_cast<uint8_t>((p.intensity / kIa4IntensityStep) << 1 |
                                                            (p.alpha ? 1 : 0));
                out[k / 2] |= (k % 2 == 0) ? nibble << 4 : nibble;
                break;
            }
            default:  // 1
                if (p.intensity)
                    out[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
                break;
        }
    }
}

}  // namespace

extern "C" int32_t store_rgba_texture(const rgba_pixel *pixels, int32_t offset, int32_t width,
                                      int32_t height, int32_t depth, const char *path) {
    file_ptr file = open_at(path, offset);
    if (!file)
        return -1;
    if (depth != 16 && depth != 32) {
        report_invalid_depth(depth);
        return -1;
    }
    const std::optional<uint32_t> count = checked_pixel_count(width, height, sizeof(rgba_pixel));
    if (!count)
        return -1;
    // At most 4 bytes a texel, and count * 4 fits 32 bits.
    const uint32_t size = *texel_bytes(*count, static_cast<uint32_t>(depth));
    if (size == 0)
        return close_file(std::move(file)) ? 0 : -1;
    buffer_ptr texels = allocate_buffer(size);
    if (!texels)
        return -1;
    encode_rgba(pixels, *count, depth, texels.get());
    if (!write_through(file.get(), texels.get(), size) || !close_file(std::move(file))) {
        report_error("Error writing %u bytes to output file '%s'\n", static_cast<unsigned>(size),
                     path);
        return -1;
    }
    return 0;
}

extern "C" int32_t store_ia_texture(const ia_pixel *pixels, int32_t offset, int32_t width,
                                    int32_t height, int32_t depth, const char *path) {
    file_ptr file = open_at(path, offset);
    if (!file)
        return -1;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16) {
        report_invalid_depth(depth);
        return -1;
    }
    const std::optional<uint32_t> count = checked_pixel_count(width, height, sizeof(ia_pixel));
    if (!count)
        return -1;
    // At most 2 bytes a texel, and count * 2 fits 32 bits.
    const uint32_t size = *texel_bytes(*count, static_cast<uint32_t>(depth));
    if (size == 0)
        return close_file(std::move(file)) ? 0 : -1;
    buffer_ptr texels = allocate_buffer(size);
    if (!texels)
        return -1;
    std::memset(texels.get(), 0, size);
    encode_ia(pixels, *count, depth, texels.get());
    if (!write_through(file.get(), texels.get(), size) || !close_file(std::move(file))) {
        report_error("Error writing %u bytes to ouput file '%s'\n", static_cast<unsigned>(size),
                     path);
        return -1;
    }
    return 0;
}

extern "C" int32_t store_rgba16_tiles(const rgba_pixel *pixels, int32_t offset, int32_t width,
                                      int32_t height, const char *path) {
    file_ptr file = open_at(path, offset);
    if (!file)
        return -1;
    if (!checked_pixel_count(width, height, sizeof(rgba_pixel)))
        return -1;
    buffer_ptr tile = allocate_buffer(kTileBytes);
    if (!tile)
        return -1;

    const int32_t tiles_x = width / kTileStep;
    const int32_t tiles_y = height / kTileStep;
    bool complete = true;
    for (int32_t ty = 0; ty < tiles_y; ++ty) {
        for (int32_t tx = 0; tx < tiles_x; ++tx) {
            const int32_t x0 = kTileStep * tx;
            const int32_t y0 = kTileStep * ty;
            for (int32_t r = 0; r < kTileSide; ++r) {
                const size_t row_start = static_cast<size_t>((y0 + r) % height) * width;
                for (int32_t c = 0; c < kTileSide; ++c) {
                    const rgba_pixel &p = pixels[row_start + (x0 + c) % width];
                    encode_rgba16(p.red, p.green, p.blue, p.alpha, &tile[2 * (r * kTileSide + c)]);
                }
            }
            if (!write_through(file.get(), tile.get(), kTileBytes)) {
                report_error("Error writing %u bytes to output file '%s'\n",
                             static_cast<unsigned>(kTileBytes), path);
                complete = false;
            }
        }
    }
    if (!close_file(std::move(file)) && complete) {
        report_error("Error writing %u bytes to output file '%s'\n",
                     static_cast<unsigned>(kTileBytes), path);
        complete = false;
    }
    return complete ? 0 : -1;
}
