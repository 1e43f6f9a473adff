/*
 * Rebuilds a target from a source and a patch. The header is read first, then the patch's own
 * CRC32 and the source are judged together, then the actions run twice: once only checked, once
 * writing into a malloc'd buffer. The outputs are set after the target's CRC32 agrees, so a
 * failure leaves the null and 0 that bps_apply stored.
 */
#include <cstdlib>
#include <memory>

#include "patch/bps_format.h"
#include "patch/patch.h"

namespace rivtex::patch {

namespace {

struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

bps_result apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                 uint8_t **target, size_t *target_size) {
    patch_header header;
    if (read_header(patch, patch_size, &header) != BPS_OK)
        return BPS_BAD_PATCH;
    // read_header has refused fewer than 19 bytes, so patch_size - 4 cannot wrap.
    const bool whole = crc32_of(patch, patch_size - 4) == header.patch_crc;
    if (header.source_size != source_size || crc32_of(source, source_size) != header.source_crc)
        return whole ? BPS_WRONG_SOURCE : BPS_BAD_CHECKSUM;
    if (!whole)
        return BPS_BAD_CHECKSUM;
    // Checked before the target is allocated, so a patch that names a huge
    // target but cannot make it costs nothing.
    const bps_result checked = run_actions(header, patch, nullptr, nullptr, nullptr);
    if (checked != BPS_OK)
        return checked;
    if (header.target_size > SIZE_MAX - 1)
        return BPS_NO_MEMORY;
    const auto size = static_cast<size_t>(header.target_size);
    // malloc may answer null for 0 bytes, so an empty target asks for one and null means only
    // failure.
    std::unique_ptr<uint8_t, free_deleter> out(
        static_cast<uint8_t *>(std::malloc(size ? size : 1)));
    if (!out)
        return BPS_NO_MEMORY;
    const bps_result ran = run_actions(header, patch, source, out.get(), nullptr);
    if (ran != BPS_OK)
        return ran;
    if (crc32_of(out.get(), size) != header.target_crc)
        return BPS_BAD_TARGET;
    *target = out.release();
    *target_size = size;
    return BPS_OK;
}

}  // namespace

}  // namespace rivtex::patch

extern "C" bps_result bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch,
                                size_t patch_size, uint8_t **target, size_t *target_size) {
    *target = nullptr;
    *target_size = 0;
    return rivtex::patch::apply(source, source_size, patch, patch_size, target, target_size);
}
