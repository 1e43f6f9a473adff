/*
 * Formats an inventory as text: a ROM line, a summary line, column heads and one row per texture.
 * The functions build and return strings and leave printing to the caller. Text of open length,
 * such as the path, is appended as std::string, while the fixed buffers take the short figures.
 */
#include "list/table.h"

#include <cstdio>

#include "list/escape.h"

namespace rivtex::list {

namespace {

// At most "0x", eight digits and the terminator, 11 bytes in all.
std::string hex_offset(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Only 1 takes the singular: "1 palette", but "0 palettes".
std::string counted(uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string row(const listed_texture &texture) {
    const rom::texture_block &block = texture.block;
    char text[96];
    // The widths match the heads in format_table: packed ends at column 16, room at 22 and the
    // palette starts after 24 characters. Change both together.
    std::snprintf(text, sizeof text, "%-8s%8u%6u  %s", hex_offset(block.offset).c_str(),
                  static_cast<unsigned>(block.length), static_cast<unsigned>(block.room),
                  hex_offset(block.palette_offset).c_str());
    std::string line = text;
    if (texture.same_as)
        line += "  " + hex_offset(*texture.same_as);
    return line + "\n";
}

}  // namespace

std::string rom_line(const inventory &listing) {
    char figures[96];
    std::snprintf(figures, sizeof figures, "0x%X bytes, %s, CRC32 %08X",
                  static_cast<unsigned>(listing.size), rom::byte_order_name(listing.stored),
                  static_cast<unsigned>(listing.crc32));
    const std::string code = listing.game_code.empty() ? "\"\"" : listing.game_code;
    return "ROM \"" + display_text(listing.path) + "\": " + figures + ", name \"" + listing.name +
           "\", code " + code;
}

std::string summary_line(const inventory &listing) {
    // Held in 64 bits so that the product with kTextureSize is too; at 4096 bytes each, 36
    // textures give 147456.
    const uint64_t textures = listing.textures.size();
    return counted(textures, "texture", "textures") + " under " +
           counted(palette_count(listing), "palette", "palettes") + ", " +
           std::to_string(packed_bytes(listing)) + " bytes packed, " +
           std::to_string(textures * kTextureSize) + " unpacked; wheel palette " +
           hex_offset(listing.wheel_pal);
}

std::string format_table(const inventory &listing) {
    std::string table = rom_line(listing) + "\n" + summary_line(listing) + "\n";
    table += "offset    packed  room  palette   same as\n";
    for (const listed_texture &texture : listing.textures)
        table += row(texture);
    return table;
}

}  // namespace rivtex::list
