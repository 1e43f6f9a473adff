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

struct texture_job {
    rom::texture_block block;
    std::string name;  // "15E8D4.png"
    std::string path;  // PNG_DIR/name
    ci_palette palette;
    std::vector<uint8_t> current;  // the block's 4096 indices now
    bool exact = false;
};

struct texture_result {
    outcome result = outcome::failed;
    std::vector<uint8_t> packed;       // changed: the new block, checked to inflate back
    uint64_t new_fingerprint = 0;      // changed: of the new indices
};

// A 64-bit hash of bytes: how the import recognises indices it no longer
// holds.
uint64_t fingerprint(const uint8_t *bytes, size_t size);

// Reads, matches and packs one texture. Errors and warnings about the file
// go to standard error, one line each.
texture_result import_texture(const texture_job &job);

}  // namespace rivtex::import

#endif
