// load_png_any_rgba's reader on arbitrary bytes, in memory. Every input must
// come back as pixels or as a refusal with 0 x 0; images above a few MiB are
// refused by the reader's own limit rather than swelling the fuzzer.
#include <cstdint>
#include <cstdlib>

#include "texture/texture.h"
#include "texture/texture_internal.h"

namespace {

constexpr uint32_t kByteLimit = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t width = -1, height = -1;
    rgba_pixel *pixels = rivtex::texture_detail::decode_png_any_rgba(data, size, "input",
                                                                     kByteLimit, &width, &height);
    if (!pixels) {
        if (width != 0 || height != 0)
            std::abort();
        return 0;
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
    return 0;
}
