/*
 * Loads one ROM image into an inventory and works out the totals, palettes and PNG names shown for
 * it. read_inventory fills the struct in a fixed order: bytes, checksum, big-endian conversion,
 * limits, header text, catalogue scan, and last find_repeats, which unpacks the listed blocks
 * again to link equal ones. The image bytes stay in the struct because texture_palette reads
 * colours from them later.
 */
#include "list/inventory.h"

#include <zlib.h>

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "list/escape.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

// Where the cartridge header keeps the image name and the game code.
constexpr uint32_t kNameOffset = 0x20;
constexpr uint32_t kNameSize = 20;
constexpr uint32_t kGameCodeOffset = 0x3B;
constexpr uint32_t kGameCodeSize = 4;

// read_whole_file takes at most 256 MiB, which one uInt count covers.
uint32_t crc_of(const uint8_t *bytes, uint32_t size) {
    static_assert(sizeof(uInt) >= sizeof(uint32_t));
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes, size));
}

// Marks each texture whose indices equal an earlier one's; false if a listed
// block cannot be read again, which would be a fault of the catalogue.
bool find_repeats(const inventory &listing, std::vector<listed_texture> *textures) {
    std::unordered_map<std::string, uint32_t> first_with;
    first_with.reserve(textures->size());
    std::string indices(kTextureSize, '\0');
    for (listed_texture &texture : *textures) {
        if (!rom::read_indices(listing.image.bytes.get(), listing.size, texture.block,
                               reinterpret_cast<uint8_t *>(indices.data()))) {
            report_error("Corrupt MIO0 block at 0x%X\n",
                         static_cast<unsigned>(texture.block.offset));
            return false;
        }
        // try_emplace copies the indices as the key and keeps the first offset stored for it, so a
        // third copy points at the first, not the second: equal blocks at 0x150000, 0x300000 and
        // 0x305000 give both later ones 0x150000.
        const auto [at, inserted] = first_with.try_emplace(indices, texture.block.offset);
        if (!inserted)
            texture.same_as = at->second;
    }
    return true;
}

}  // namespace

bool read_inventory(const std::string &path, uint32_t wheel_pal, inventory *result) {
    inventory &listing = *result;
    listing.path = path;
    listing.wheel_pal = wheel_pal;
    if (!rom::read_rom_file(path.c_str(), &listing.image))
        return false;
    uint8_t *rom = listing.image.bytes.get();
    listing.size = listing.image.size;
    // The checksum is of the file as stored, so it must be taken before to_big_endian rewrites
    // this same buffer.
    listing.crc32 = crc_of(rom, listing.size);
    listing.stored = rom::to_big_endian(rom, listing.size);
    listing.image.stored = listing.stored;
    // The header reads below reach offset 0x3E without a check of their own, so a short image has
    // to be refused first.
    if (!rom::check_rom_limits(path.c_str(), listing.size, wheel_pal))
        return false;
    listing.name = header_text(rom + kNameOffset, kNameSize);
    listing.game_code = header_text(rom + kGameCodeOffset, kGameCodeSize);

    const rom::catalogue catalogue = rom::read_catalogue(rom, listing.size, wheel_pal);
    listing.status = catalogue.status;
    listing.error_offset = catalogue.error_offset;
    listing.error_raw_size = catalogue.error_raw_size;
    listing.textures.clear();
    for (const rom::texture_block &block : catalogue.blocks)
        listing.textures.push_back({block, std::nullopt});
    return find_repeats(listing, &listing.textures);
}

size_t palette_count(const inventory &listing) {
    size_t count = 0;
    const listed_texture *previous = nullptr;
    // Palettes only ever advance along the scan, so changes count them.
    for (const listed_texture &texture : listing.textures) {
        // Palettes 0x1E006C, 0x1E006C, 0x2728A0 count as 2: the first texture has no previous one
        // and counts, the second changes nothing. An empty list gives 0.
        if (!previous || previous->block.palette_offset != texture.block.palette_offset)
            ++count;
        previous = &texture;
    }
    return count;
}

uint64_t packed_bytes(const inventory &listing) {
    uint64_t total = 0;
    for (const listed_texture &texture : listing.textures)
        total += texture.block.length;
    return total;
}

ci_palette texture_palette(const inventory &listing, const listed_texture &texture) {
    return rom::block_palette(listing.image.bytes.get(), texture.block, listing.wheel_pal);
}

std::string png_name(uint32_t offset) {
    char name[16];
    // An offset has at most 8 hex digits, so with ".png" and the terminator the name takes at most
    // 13 of the 16 bytes.
    std::snprintf(name, sizeof name, "%X.png", static_cast<unsigned>(offset));
    return name;
}

}  // namespace rivtex::list
