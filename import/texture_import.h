// One texture of an import: its PNG file read, matched to the block's
// palette and packed.
#ifndef RIVTEX_TEXTURE_IMPORT_H
#define RIVTEX_TEXTURE_IMPORT_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rom/rom.h"

namespace rivtex::import {

enum class outcome { no_file, unchanged, changed, failed };

// How a changed texture's block came to fit its room.
enum class packing {
    packed,     // its indices as matched
    exchanged,  // indices of entries that hold the same colours as the matched ones
    fitted,     // -f: the nearest indices whose block fits
};

// A texture's cell of its character's sheet, which every job of the group
// only reads.
struct sheet_cell {
    const rgba_pixel *sheet = nullptr;
    uint32_t sheet_width = 0;  // in pixels
    size_t first = 0;          // the pixel of the cell's top left corner
    std::string name;          // "15E8D4 (sheet-1E006C.png, cell 1)"
};

// The block's bytes are only read, so jobs may run on several threads.
struct texture_job {
    const uint8_t *rom = nullptr;  // big-endian, catalogued
    uint32_t rom_size = 0;
    uint32_t wheel_pal = 0;
    rom::texture_block block;
    std::string name;  // "15E8D4.png", or once read the name of the image taken
    std::string path;  // PNG_DIR/15E8D4.png
    std::optional<sheet_cell> cell;
    bool exact = false;
    bool fit = false;  // -f
    // The palette to match against when its palette file changes it; null:
    // the block's palette as the image holds it.
    const ci_palette *palette = nullptr;
    // A PNG file whose pixels have the own colours of what the dump gives
    // for the texture now is unchanged, whatever the palette gives it.
    bool by_own_colours = false;
};

struct texture_result {
    outcome result = outcome::failed;
    bool indices_read = false;      // the block's indices were read: old_fingerprint holds
    uint64_t old_fingerprint = 0;   // of the indices the block holds
    std::vector<uint8_t> packed;    // changed: the new block, checked to inflate back
    uint32_t packed_length = 0;     // changed: the new block's length and extent, as
    uint32_t packed_extent = 0;     // the inflater reports them
    uint64_t new_fingerprint = 0;   // changed: of the new indices
    packing how = packing::packed;  // changed
    bool over_room = false;         // failed: no block of it fits the room
};

struct pixel_deleter {
    void operator()(rgba_pixel *p) const { std::free(p); }
};
using pixel_buffer = std::unique_ptr<rgba_pixel[], pixel_deleter>;

// Reads the block's indices into current (4096) and the texture's image
// into *pixels: its PNG file or its sheet's cell. With both, the one that
// differs from what the dump gives now (by own colours), or the file when
// both do and they agree; job->name becomes the name of the one taken. Sets
// result->old_fingerprint (and indices_read), and result->result to no_file
// when there is neither; false (result failed) after a message on the file
// or on two edits that disagree.
bool read_texture(texture_job *job, uint8_t *current, pixel_buffer *pixels, texture_result *result);

// Warns when no pixel is transparent but some are in the texture as the
// image holds it (indices current through palette): an editor that saved
// the file without alpha made them opaque.
void warn_if_made_opaque(const std::string &name, const rgba_pixel *pixels, const uint8_t *current,
                         const ci_palette &palette);

// Whether the pixels' own colours are those the dump gives for the indices
// through palette.
bool same_own_colours(const rgba_pixel *pixels, const uint8_t *indices, const ci_palette &palette);

// Packs the texture's new indices (of palette) into result (new block and
// fingerprint); false after a message when it does not fit the room. Over
// the room, the indices may be exchanged for ones of equal colours, and
// with job.fit for the nearest to own (the pixels' own colours, 4096) whose
// block fits, with a warning.
bool pack_texture(const texture_job &job, const ci_palette &palette,
                  const std::vector<uint8_t> &indices, const uint16_t *own, texture_result *result);

// Reads, matches and packs one texture. Errors and warnings about the file
// go to standard error, one line each.
texture_result import_texture(texture_job *job);

}  // namespace rivtex::import

#endif
