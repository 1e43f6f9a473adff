/*
 * Gives textures and palettes their file names and warns about files in the PNG directory that
 * look like such names but will not be read. Each directory entry is parsed back to an offset,
 * then compared with the offsets found by the scan and with the exact name the import would open.
 * What does not match is gathered by offset first and reported after the directory has been read,
 * so the warnings come out in a fixed order.
 */
#include "import/names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>

#include "rom/sheet.h"
#include "util/report.h"

namespace rivtex::import {

namespace {

constexpr char kPalettePrefix[] = "palette-";
constexpr char kSheetPrefix[] = "sheet-";

// The offset a "<prefix><hex digits>.png" name stands for; nothing for other
// names and for values beyond 32 bits.
std::optional<uint32_t> hex_name_offset(const char *name, const char *prefix) {
    // An empty prefix matches every name, which is how plain texture names are read.
    const size_t skip = std::strlen(prefix);
    if (std::strncmp(name, prefix, skip) != 0)
        return std::nullopt;
    name += skip;
    const size_t length = std::strlen(name);
    // Allows 1 to 8 digits before the 4 characters of ".png".
    if (length < 5 || length > 12 || std::strcmp(name + length - 4, ".png") != 0)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i + 4 < length; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return std::nullopt;
        // Takes digits of either case: "1F.png" and "1f.png" both give 1 * 16 + 15 = 31.
        value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(name[i]))
                                                       ? name[i] - '0'
                                                       : std::toupper(name[i]) - 'A' + 10);
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

using stray_names = std::map<uint32_t, std::vector<std::string>>;

// Files named for an offset that are not read: for no offset of `known`
// (ascending), or spelled otherwise than `spelling` gives.
void add_stray(stray_names *strays, const char *name, const char *prefix,
               const std::vector<uint32_t> &known, std::string (*spelling)(uint32_t)) {
    const std::optional<uint32_t> offset = hex_name_offset(name, prefix);
    if (!offset)
        return;
    // The spelling is compared as well, because several names give one offset: "001F.png" and
    // "1f.png" both mean 0x1F, but only "1F.png" is opened.
    if (!std::binary_search(known.begin(), known.end(), *offset) || spelling(*offset) != name)
        (*strays)[*offset].push_back(name);
}

// Files of palettes and of sheets: named for no palette in `palettes`, or
// spelled otherwise than `spelling`.
void warn_about_palette_strays(stray_names *strays, const std::vector<uint32_t> &palettes,
                               const char *what, std::string (*spelling)(uint32_t)) {
    for (auto &[offset, names] : *strays) {
        // Directory order is not fixed, so names are sorted within an offset; the map already
        // orders the offsets.
        std::sort(names.begin(), names.end());
        const bool known = std::binary_search(palettes.begin(), palettes.end(), offset);
        for (const std::string &name : names) {
            if (!known) {
                report_error("Warning: %s: no texture is coloured through a palette at 0x%X\n",
                             name.c_str(), static_cast<unsigned>(offset));
            } else {
                report_error("Warning: %s: not read; %s at 0x%X is read from %s\n", name.c_str(),
                             what, static_cast<unsigned>(offset), spelling(offset).c_str());
            }
        }
    }
}

}  // namespace

std::string png_name(uint32_t offset) {
    // Room for 8 digits, ".png" and the closing null, 13 chars in all.
    char name[16];
    std::snprintf(name, sizeof name, "%X.png", static_cast<unsigned>(offset));
    return name;
}

std::string palette_file_name(uint32_t offset) {
    return kPalettePrefix + png_name(offset);
}

void warn_about_strays(directory_reader *dir, const rom::catalogue &found,
                       const std::vector<uint32_t> &palettes) {
    // add_stray searches this list by halves, so it relies on that order.
    std::vector<uint32_t> offsets;  // ascending, as the scan finds them
    for (const rom::texture_block &block : found.blocks)
        offsets.push_back(block.offset);
    stray_names textures, palette_files, sheets;
    while (const char *name = dir->next()) {
        // A name ends up in one map at most: "palette-" and "sheet-" begin with letters that are
        // not hex digits, so the empty prefix does not take them.
        add_stray(&textures, name, "", offsets, png_name);
        add_stray(&palette_files, name, kPalettePrefix, palettes, palette_file_name);
        add_stray(&sheets, name, kSheetPrefix, palettes, rom::sheet_file_name);
    }
    for (auto &[offset, names] : textures) {
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            // A name spelled as expected is in the map only because no block has its offset.
            if (png_name(offset) == name) {
                report_error("Warning: %s: no texture at 0x%X\n", name.c_str(),
                             static_cast<unsigned>(offset));
            } else {
                report_error("Warning: %s: not read; the texture at 0x%X is read from %s\n",
                             name.c_str(), static_cast<unsigned>(offset), png_name(offset).c_str());
            }
        }
    }
    warn_about_palette_strays(&palette_files, palettes, "the palette", palette_file_name);
    warn_about_palette_strays(&sheets, palettes, "the sheet of the palette", rom::sheet_file_name);
}

}  // namespace rivtex::import
