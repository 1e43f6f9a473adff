// The pieces of the BPS format that creating, applying and describing a patch
// share: numbers, the header and footer, and the walk over the actions.
#ifndef RIVTEX_PATCH_BPS_FORMAT_H
#define RIVTEX_PATCH_BPS_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/patch.h"

namespace rivtex::patch {

constexpr uint8_t kMagic[4] = {'B', 'P', 'S', '1'};
// Three CRC32s: the source's, the target's, the patch's before its own.
constexpr size_t kFooterSize = 12;

enum action_kind : uint8_t { source_read = 0, target_read = 1, source_copy = 2, target_copy = 3 };

// Bytes write_number takes for value.
size_t number_size(uint64_t value);
void write_number(std::vector<uint8_t> *out, uint64_t value);
// The number at bytes[*at], which must end before end; advances *at. False
// for a number beyond 64 bits or one that runs into end.
bool read_number(const uint8_t *bytes, size_t end, size_t *at, uint64_t *value);

// zlib's CRC32 of any number of bytes.
uint32_t crc32_of(const uint8_t *bytes, size_t size);

struct patch_header {
    uint64_t source_size = 0;
    uint64_t target_size = 0;
    size_t metadata_at = 0;  // metadata_size bytes from there
    size_t metadata_size = 0;
    size_t actions_at = 0;  // up to actions_end, where the footer starts
    size_t actions_end = 0;
    uint32_t source_crc = 0;
    uint32_t target_crc = 0;
    uint32_t patch_crc = 0;  // as stored
};

// The magic, the three numbers, the metadata's extent and the footer;
// BPS_BAD_PATCH when any is missing or out of range.
bps_result read_header(const uint8_t *patch, size_t size, patch_header *header);

struct action_counts {
    uint64_t source_read = 0;
    uint64_t target_read = 0;
    uint64_t source_copy = 0;
    uint64_t target_copy = 0;
};

// Every action, each checked against the sizes of the header: BPS_BAD_PATCH
// for a length or cursor out of range or a number past the actions, or when
// the actions do not make exactly target_size bytes. With target (room for
// target_size bytes) the actions are carried out, reading source (source_size
// bytes); with null target and source they are only checked and counted.
bps_result run_actions(const patch_header &header, const uint8_t *patch, const uint8_t *source,
                       uint8_t *target, action_counts *counts);

}  // namespace rivtex::patch

#endif
