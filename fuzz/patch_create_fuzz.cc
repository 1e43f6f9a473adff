// bps_create then bps_apply on arbitrary pairs: the patch always gives the
// target back, and is never much larger than the target itself.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patch/patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 16))
        return 0;
    // The first two bytes split the rest into source and target.
    const size_t split = (size_t{data[0]} | size_t{data[1]} << 8) % (size - 1);
    const std::vector<uint8_t> source(data + 2, data + 2 + split);
    const std::vector<uint8_t> target(data + 2 + split, data + size);
    uint8_t *patch = nullptr;
    size_t patch_size = 0;
    if (bps_create(source.data(), source.size(), target.data(), target.size(), &patch,
                   &patch_size) != BPS_OK) {
        std::abort();
    }
    // Literals cost a number for every run of them; the header and footer
    // under 64 bytes.
    if (patch_size > 64 + target.size() + target.size() / 8)
        std::abort();
    const std::vector<uint8_t> copy(patch, patch + patch_size);
    std::free(patch);
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (bps_apply(source.data(), source.size(), copy.data(), copy.size(), &out, &out_size) !=
            BPS_OK ||
        out_size != target.size() || (out_size && std::memcmp(out, target.data(), out_size) != 0)) {
        std::abort();
    }
    std::free(out);
    return 0;
}
