// load_png_any_rgba's reader on arbitrary bytes, in memory. Every input must
// come back as pixels or as a refusal with 0 x 0; images above a few MiB are
// refused by the reader's own limit rather than swelling the fuzzer. The
// input is also read again with every chunk's CRC made right, so that
// mutations reach the image data: whatever the direct decoder reads, libpng
// must read alike.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texture/png_direct.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"

namespace {

constexpr uint32_t kByteLimit = 1u << 22;

uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void read_and_touch(const uint8_t *data, size_t size) {
    int32_t width = -1, height = -1;
    rgba_pixel *pixels = rivtex::texture_detail::decode_png_any_rgba(data, size, "input",
                                                                     kByteLimit, &width, &height);
    if (!pixels) {
        if (width != 0 || height != 0)
            std::abort();
        return;
    }
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (width < 0 || height < 0 || bytes > kByteLimit)
        std::abort();
    // Touch every byte, so that a short allocation shows.
    const auto *raw = reinterpret_cast<const uint8_t *>(pixels);
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i)
        sum = static_cast<uint8_t>(sum + raw[i]);
    std::free(pixels);
}

std::vector<uint8_t> with_right_crcs(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = be32(&bytes[at]);
        if (length > size - at - 12)
            break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], length + 4));
        for (int i = 0; i < 4; ++i)
            bytes[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += size_t{length} + 12;
    }
    return bytes;
}

void compare_decoders(const std::vector<uint8_t> &bytes) {
    int32_t width = -1, height = -1;
    rgba_pixel *direct = rivtex::texture_detail::decode_png_direct(bytes.data(), bytes.size(),
                                                                   kByteLimit, &width, &height);
    if (!direct)
        return;
    int32_t libpng_width = -1, libpng_height = -1;
    rgba_pixel *reference = rivtex::texture_detail::decode_png_with_libpng(
        bytes.data(), bytes.size(), "input", kByteLimit, &libpng_width, &libpng_height);
    if (!reference || width != libpng_width || height != libpng_height ||
        std::memcmp(direct, reference, size_t(width) * size_t(height) * 4) != 0) {
        std::abort();
    }
    std::free(direct);
    std::free(reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_and_touch(data, size);
    compare_decoders(with_right_crcs(data, size));
    return 0;
}
