// Character sheets: the textures of one character palette (its group) as one
// picture, in scan order, left to right and top to bottom, for editing a
// character at once. rivtex-list writes them and rivtex-import reads them.
#ifndef RIVTEX_ROM_SHEET_H
#define RIVTEX_ROM_SHEET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivtex::rom {

constexpr uint32_t kSheetColumns = 8;
// The tEXt keyword that names what a sheet holds.
constexpr char kSheetKeyword[] = "rivtex-sheet";

// 64 x 64 cells with no gutter: min(8, count) columns, as many rows as the
// group needs.
struct sheet_grid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t width() const;   // in pixels
    uint32_t height() const;  // in pixels
    // The pixel of the sheet where cell's row y, column x lies.
    size_t pixel_of(size_t cell, uint32_t x, uint32_t y) const;
};

// The grid of a group of count textures (at least 1).
sheet_grid grid_for(size_t count);

// "sheet-1E006C.png": the sheet of the character palette at offset.
std::string sheet_file_name(uint32_t palette);

// What a sheet holds: its palette and its cells' block offsets, in order.
struct sheet_label {
    uint32_t palette = 0;
    std::vector<uint32_t> offsets;
};

// The sheet's text: "v1 1E006C 15E8D4 1782F4", upper-case hex, single spaces.
std::string sheet_text(const sheet_label &label);
// The label a text gives; nothing for a text of another form.
std::optional<sheet_label> parse_sheet_text(std::string_view text);

}  // namespace rivtex::rom

#endif
