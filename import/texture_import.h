// One texture of an import: its PNG file read, matched to the block's
// palette and packed.
#ifndef RIVTEX_TEXTURE_IMPORT_H
#define RIVTEX_TEXTURE_IMPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "rom/rom.h"

namespace rivtex::import {

enum class outcome { no_file, unchanged, changed, failed };

// The block's bytes are only read, so jobs may run on several threads.
struct texture_job {
    const uint8_t *rom = nullptr;  // big-endian, catalogued
    uint32_t rom_size = 0;
    uint32_t wheel_pal = 0;
    rom::texture_block block;
    std::string name;  // "15E8D4.png"
    std::string path;  // PNG_DIR/name
    bool exact = false;
};

struct texture_result {
    outcome result = outcome::failed;
    uint64_t old_fingerprint = 0;  // of the indices the block holds
    std::vector<uint8_t> packed;   // changed: the new block, checked to inflate back
    uint64_t new_fingerprint = 0;  // changed: of the new indices
};


// Reads, matches and packs one texture. Errors and warnings about the file
// go to standard error, one line each.
texture_result import_texture(const texture_job &job);

}  // namespace rivtex::import

#endif
