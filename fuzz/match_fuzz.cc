// rgba_to_ci8 on arbitrary palettes, pixels and preferences, against the
// plain reference of its rule: every index and every count must agree.
// Input: a flag byte (bit 0: preferences follow each pixel; bit 1: channels
// snapped to decoded 5-bit values, so that exact matches are common; bits 2
// to 5: width - 1), the 512 palette bytes, then 4 bytes a pixel (red, green,
// blue, alpha), each followed by its preferred index when bit 0 is set.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "texture/testing/ci_match_reference.h"
#include "texture/texture.h"

namespace {

constexpr size_t kMaxPixels = 4096;

uint8_t snapped(uint8_t v) {
    return static_cast<uint8_t>((v >> 3) * 255 / 31);
}

bool same(const ci_match &a, const ci_match &b) {
    return a.exact == b.exact && a.inexact == b.inexact && a.max_error == b.max_error &&
           a.first_x == b.first_x && a.first_y == b.first_y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + sizeof(ci_palette))
        return 0;
    const bool with_prefer = data[0] & 1;
    const bool snap = data[0] & 2;
    const uint32_t width = ((data[0] >> 2) & 15) + 1;
    ci_palette palette;
    std::memcpy(palette.texels, data + 1, sizeof palette.texels);
    const uint8_t *rest = data + 1 + sizeof palette.texels;
    const size_t stride = with_prefer ? 5 : 4;
    size_t count = (size - 1 - sizeof palette.texels) / stride;
    if (count > kMaxPixels)
        count = kMaxPixels;
    const uint32_t height = static_cast<uint32_t>(count) / width;
    count = size_t{width} * height;

    std::vector<rgba_pixel> pixels(count);
    std::vector<uint8_t> prefer(count);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t *p = rest + k * stride;
        pixels[k] = snap ? rgba_pixel{snapped(p[0]), snapped(p[1]), snapped(p[2]), p[3]}
                         : rgba_pixel{p[0], p[1], p[2], p[3]};
        if (with_prefer)
            prefer[k] = p[4];
    }
    const uint8_t *wanted = with_prefer ? prefer.data() : nullptr;

    std::vector<uint8_t> indices(count + 1, 0xA5);
    ci_match match;
    if (rgba_to_ci8(pixels.data(), &palette, static_cast<int32_t>(width),
                    static_cast<int32_t>(height), wanted, indices.data(), &match) != 0)
        std::abort();
    const rivtex::testing::ci_match_result expected =
        rivtex::testing::reference_rgba_to_ci8(pixels.data(), palette, width, height, wanted);
    if (indices[count] != 0xA5 || !same(match, expected.match) ||
        expected.indices.size() != count ||
        !std::equal(expected.indices.begin(), expected.indices.end(), indices.begin()))
        std::abort();

    std::vector<uint8_t> again(count + 1, 0x5A);
    if (rgba_to_ci8(pixels.data(), &palette, static_cast<int32_t>(width),
                    static_cast<int32_t>(height), wanted, again.data(), nullptr) != 0 ||
        !std::equal(indices.begin(), indices.begin() + count, again.begin()) ||
        again[count] != 0x5A)
        std::abort();
    return 0;
}
