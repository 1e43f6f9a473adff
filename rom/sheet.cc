/*
 * Lays the textures of a palette out as a grid of cells, and turns a sheet's label into text and
 * back. grid_for sizes the grid, from which pixel_of places a texture's pixel in the whole
 * picture. parse_sheet_text reads what sheet_text writes, and one malformed word voids the whole
 * label.
 */
#include "rom/sheet.h"

#include <algorithm>
#include <cstdio>

#include "rom/layout.h"

namespace rivtex::rom {

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// Upper-case hex digits, 1 to 8 of them, as sheet_text writes them.
std::optional<uint32_t> parse_hex(std::string_view word) {
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
    if (word.empty() || word.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : word) {
        const bool digit = c >= '0' && c <= '9', letter = c >= 'A' && c <= 'F';
        if (!digit && !letter)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit ? c - '0' : c - 'A' + 10);
    }
    return value;
}

}  // namespace

uint32_t sheet_grid::width() const {
    return columns * static_cast<uint32_t>(kTextureWidth);
}

uint32_t sheet_grid::height() const {
    return rows * static_cast<uint32_t>(kTextureHeight);
}

// Counts pixels, not bytes, and needs columns above zero. With 8 columns, cell 9 starts at row 64,
// column 64: 64 * 512 + 64 = 32832.
size_t sheet_grid::pixel_of(size_t cell, uint32_t x, uint32_t y) const {
    const size_t row = cell / columns * kTextureHeight + y;
    return row * width() + cell % columns * kTextureWidth + x;
}

sheet_grid grid_for(size_t count) {
    sheet_grid grid;
    grid.columns = static_cast<uint32_t>(std::min<size_t>(kSheetColumns, count));
    // Rounds up: 9 textures take 2 rows, 3 take one row of 3 columns.
    grid.rows = static_cast<uint32_t>((count + kSheetColumns - 1) / kSheetColumns);
    return grid;
}

std::string sheet_file_name(uint32_t palette) {
    std::string name = "sheet-";
    name += hex(palette);
    name += ".png";
    return name;
}

std::string sheet_text(const sheet_label &label) {
    std::string text = "v1 ";
    text += hex(label.palette);
    for (const uint32_t offset : label.offsets) {
        text += ' ';
        text += hex(offset);
    }
    return text;
}

std::optional<sheet_label> parse_sheet_text(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        words.push_back(text.substr(0, space));
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
        // The loop would otherwise end here and accept the text. Doubled spaces need no such
        // check: they leave an empty word, which parse_hex refuses.
        if (text.empty())
            return std::nullopt;  // a trailing space
    }
    // A palette without offsets still passes.
    if (words.size() < 2 || words[0] != "v1")
        return std::nullopt;
    sheet_label label;
    std::optional<uint32_t> palette = parse_hex(words[1]);
    if (!palette)
        return std::nullopt;
    label.palette = *palette;
    for (size_t w = 2; w < words.size(); ++w) {
        const std::optional<uint32_t> offset = parse_hex(words[w]);
        if (!offset)
            return std::nullopt;
        label.offsets.push_back(*offset);
    }
    return label;
}

}  // namespace rivtex::rom
