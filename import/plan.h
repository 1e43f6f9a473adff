// The plan of an import: every texture and every character palette of the
// image with what the import's steps found out about them, from reading the
// files to the bytes that go into the image.
#ifndef RIVTEX_IMPORT_PLAN_H
#define RIVTEX_IMPORT_PLAN_H

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "import/options.h"
#include "import/own_colour.h"
#include "import/texture_import.h"
#include "rom/rom.h"
#include "rom/sheet.h"
#include "util/report.h"
#include "util/work_pool.h"

namespace rivtex::import {

constexpr size_t kCharacterEntries = kCharacterPaletteSize / 2;

// What a changed texture of a group rewritten with -p asks of its palette.
// slots holds, per pixel, the entry that gives its own colour exactly, or
// one of the marks below.
struct palette_use {
    static constexpr uint16_t kMissingColour = 0x8000;       // | index into colours
    static constexpr uint16_t kMissingTransparent = 0x4000;  // | the entry it has for now
    std::vector<uint16_t> slots;
    std::vector<uint16_t> colours;  // own colours no entry gives, in order of first appearance
    std::vector<uint32_t> counts;   // pixels of each
    std::vector<uint8_t> entries;   // the entry each colour is given, once planned
    bool needs_transparent = false;
};

struct planned_texture {
    texture_job job;
    texture_result result;
    message_log log;
    std::bitset<256> used;  // -p: the entries the texture keeps
    palette_use use;        // -p, changed textures only
};

// PNG_DIR/sheet-<offset>.png: a palette's textures as one picture.
struct planned_sheet {
    bool present = false;
    bool failed = false;
    pixel_buffer pixels;  // the whole sheet, when it was read
    rom::sheet_grid grid;
};

// A character palette and the textures coloured through it, which follow
// one another in scan order.
struct planned_palette {
    uint32_t offset = 0;
    size_t first = 0, count = 0;  // its textures in the plan
    // The entries as the image holds them, and as they will be: the palette
    // file's entries, then -p's new colours.
    ci_palette old_palette;
    ci_palette palette;
    std::bitset<kCharacterEntries> set_by_file;
    bool has_file = false;
    bool failed = false;  // its palette file or its sheet was refused
    planned_sheet sheet;
    size_t new_colours = 0;  // -p: the entries given new colours
    // -p: the entries of palette by value, while textures are read, and the
    // entry for the transparent kind (-1: the textures keep theirs).
    entry_lookup lookup;
    int transparent_entry = -1;
    message_log log;

    bool rewritten() const {
        return std::memcmp(old_palette.texels, palette.texels, kCharacterPaletteSize) != 0;
    }
};

struct import_plan {
    const import_options *options = nullptr;
    uint8_t *rom = nullptr;  // big-endian; read only until the write step
    uint32_t rom_size = 0;
    unsigned workers = 1;
    work_pool *pool = nullptr;              // workers threads
    std::vector<planned_texture> textures;  // in scan order
    std::vector<planned_palette> palettes;  // in scan order of their textures
};

}  // namespace rivtex::import

#endif
