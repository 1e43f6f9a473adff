// What a ROM image holds, as the listing, the manifest and the gallery show
// it: the image's identity and every texture block of the catalogue.
#ifndef RIVTEX_LIST_INVENTORY_H
#define RIVTEX_LIST_INVENTORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rom/rom.h"

namespace rivtex::list {

struct listed_texture {
    rom::texture_block block;
    std::optional<uint32_t> same_as;  // the earliest block with the same 4096 indices
};

struct inventory {
    std::string path;  // as given
    uint32_t size = 0;
    rom::byte_order stored = rom::byte_order::unknown;
    uint32_t crc32 = 0;     // of the file as stored
    std::string name;       // the header's image name, printable ASCII
    std::string game_code;  // likewise
    uint32_t wheel_pal = 0;
    std::vector<listed_texture> textures;  // in scan order
    // A block that ended the scan early; the textures before it are listed.
    rom::block_status status = rom::block_status::ok;
    uint32_t error_offset = 0;
    uint32_t error_raw_size = 0;
    rom::rom_image image;  // big-endian, for the palettes
};

// Reads the image in any byte order and lists it. False, after one line on
// standard error, for an image that cannot be read or that the limits of
// every command refuse; a bad block is recorded in status, not reported.
bool read_inventory(const std::string &path, uint32_t wheel_pal, inventory *result);

// The number of distinct character palettes of the listed textures.
size_t palette_count(const inventory &listing);
// The sum of the listed textures' packed lengths.
uint64_t packed_bytes(const inventory &listing);
// The colours of the palette a texture is drawn with.
ci_palette texture_palette(const inventory &listing, const listed_texture &texture);

// "15E8D4.png": the file rivtex writes for the block at offset.
std::string png_name(uint32_t offset);

}  // namespace rivtex::list

#endif
