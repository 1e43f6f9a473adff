// bps_apply on arbitrary bytes against a fixed source: never a read or write
// outside a buffer, and every success is the target the patch describes.
// Each input runs twice, as it is and with the source's and the patch's own
// CRC32 set right, so the actions are reached without the fuzzer having to
// find the checksums.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patch/bps_format.h"
#include "patch/patch.h"

namespace {

constexpr size_t kSourceSize = 4096;

// Bytes of every value, then a run of zeros: what the seed patches are for.
std::vector<uint8_t> fixed_source() {
    std::vector<uint8_t> source(kSourceSize, 0);
    for (size_t i = 0; i < 3072; ++i)
        source[i] = static_cast<uint8_t>((i * 7) ^ (i >> 3));
    return source;
}

void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void check(const std::vector<uint8_t> &source, const std::vector<uint8_t> &patch) {
    rivtex::patch::patch_header header;
    const bool parsed = rivtex::patch::read_header(patch.data(), patch.size(), &header) == BPS_OK;
    if (parsed && header.target_size > (1u << 20))
        return;  // a legitimate patch may make that much from little; keep memory sane
    uint8_t *target = nullptr;
    size_t target_size = 0;
    const bps_result result =
        bps_apply(source.data(), source.size(), patch.data(), patch.size(), &target, &target_size);
    if ((result == BPS_OK) != (target != nullptr) || (!parsed && result != BPS_BAD_PATCH))
        std::abort();
    if (result == BPS_OK) {
        if (target_size != header.target_size ||
            rivtex::patch::crc32_of(target, target_size) != header.target_crc) {
            std::abort();
        }
    }
    std::free(target);
    // Checking the actions without carrying them out agrees with applying.
    if (result == BPS_OK || result == BPS_BAD_PATCH || result == BPS_BAD_TARGET) {
        const bool walks =
            rivtex::patch::run_actions(header, patch.data(), nullptr, nullptr, nullptr) == BPS_OK;
        if (parsed && walks != (result != BPS_BAD_PATCH))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> source = fixed_source();
    static const uint32_t source_crc = rivtex::patch::crc32_of(source.data(), source.size());
    if (size > (1u << 16))
        return 0;
    // Exact-size copies, so a read past the end is caught.
    std::vector<uint8_t> patch(data, data + size);
    check(source, patch);
    if (size >= 4 + 3 + rivtex::patch::kFooterSize) {
        put_le32(patch.data() + size - 12, source_crc);
        put_le32(patch.data() + size - 4, rivtex::patch::crc32_of(patch.data(), size - 4));
        check(source, patch);
    }
    return 0;
}
