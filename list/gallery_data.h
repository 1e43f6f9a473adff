// The files the gallery page reads besides the dumped textures: its data
// (every texture's indices and every palette's entries, for the editor) and
// one palette file per character palette.
#ifndef RIVTEX_LIST_GALLERY_DATA_H
#define RIVTEX_LIST_GALLERY_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "list/inventory.h"

namespace rivtex::list {

constexpr char kGalleryDataName[] = "gallery-data.js";
constexpr char kGalleryScriptName[] = "gallery-editor.js";
// A palette file holds the 192 character entries, 16 to a row.
constexpr int kPaletteFileWidth = 16;
constexpr int kPaletteFileHeight = 12;

// "palette-1E006C.png": the palette file of the character palette at offset.
std::string palette_file_name(uint32_t offset);

// The character palettes of the listed textures, each once, in scan order.
std::vector<uint32_t> listed_palettes(const inventory &listing);

// Standard base64 (RFC 4648, with padding).
std::string base64(const uint8_t *bytes, size_t size);

// The data file: a script that sets window.rivtexGalleryData to
// {"format": 1, "wheel_palette": "1BBEEC",
//  "palettes": [{"offset": "1E006C", "entries": base64 of the 512 RGBA16 bytes}],
//  "textures": [{"offset": "15E8D4", "palette": "1E006C", "indices": base64 of 4096}]},
// one palette or texture a line, in scan order. It holds only hexadecimal
// offsets and base64, nothing from the image's header or a path. False, after
// one line on standard error, when a block cannot be read again.
bool format_gallery_data(const inventory &listing, std::string *text);

// Writes png_dir/palette-<OFFSET>.png, a 16 x 12 RGBA PNG of entry k at
// column k % 16, row k / 16, for every listed character palette, each through
// a temporary file and a rename; false after one line on standard error.
bool write_palette_files(const inventory &listing, const std::string &png_dir);

}  // namespace rivtex::list

#endif
