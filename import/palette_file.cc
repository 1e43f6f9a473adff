/*
 * Reads the picture of a palette's character entries, if there is one, and lays its colours over
 * the palette before the textures are matched against it. Pixel k, counted row by row, stands for
 * entry k; the entries after the character ones are not touched. Entries the picture really
 * changes are marked in set_by_file, which keeps the later planning from giving them away as free.
 */
#include "import/palette_file.h"

#include <cerrno>

#include "import/names.h"
#include "import/own_colour.h"
#include "texture/texture_internal.h"
#include "util/platform.h"

namespace rivtex::import {

namespace {

// Takes the colour to 5 bits a channel and back; only a colour on one of the 32 levels in each
// channel returns unchanged. Alpha is not compared, so the caller asks only about opaque pixels.
bool is_rgba16_colour(const rgba_pixel &p) {
    const uint16_t own = own_colour_of(p);
    const rgba_pixel back =
        texture_detail::decode_rgba16(static_cast<uint8_t>(own >> 8), static_cast<uint8_t>(own));
    return back.red == p.red && back.green == p.green && back.blue == p.blue;
}

}  // namespace

bool read_palette_file(const std::string &png_dir, bool exact, planned_palette *palette) {
    const std::string name = palette_file_name(palette->offset);
    const std::string path = png_dir + "/" + name;
    const path_status status = status_of(path.c_str());
    if (status.kind == path_kind::missing && status.error == ENOENT)
        return true;
    palette->has_file = true;
    // Set ahead of the work and cleared only at the end, so each early return below leaves the
    // palette marked as failed.
    palette->failed = true;
    int32_t width = 0, height = 0;
    const pixel_buffer pixels(texture_detail::load_png_any_rgba_if_present(
        path.c_str(), nullptr, &width, &height, texture_detail::wide_samples::own_colour));
    if (!pixels)
        return false;
    if (width != kPaletteFileWidth || height != kPaletteFileHeight) {
        report_error("%s: image is %d x %d, palette files are %d x %d\n", name.c_str(), width,
                     height, kPaletteFileWidth, kPaletteFileHeight);
        return false;
    }
    uint32_t inexact = 0;
    int first = -1;
    for (unsigned k = 0; k < kCharacterEntries; ++k) {
        const rgba_pixel &p = pixels[k];
        const uint16_t present = entry_texel(palette->old_palette, k);
        // Editors do not keep the colour of a transparent pixel, so such a
        // pixel keeps the entry's colour and sets only its kind.
        uint16_t texel = static_cast<uint16_t>(present & ~1u);
        if (p.alpha >= 128) {
            texel = own_colour_of(p);
            if (!is_rgba16_colour(p) && inexact++ == 0)
                first = static_cast<int>(k);
        }
        palette->palette.texels[2 * k] = static_cast<uint8_t>(texel >> 8);
        palette->palette.texels[2 * k + 1] = static_cast<uint8_t>(texel);
        // Compared with the ROM's entry: opaque 0xF801 under a transparent pixel becomes 0xF800
        // and is marked, while an entry repeated as it was stays unmarked.
        palette->set_by_file[k] = texel != present;
    }
    // Without exact the nearest colours written above stand. The position comes from the entry: 37
    // is at (5, 2).
    if (exact && inexact > 0) {
        const rgba_pixel &p = pixels[first];
        report_error(
            "%s: %u %s; the first, at (%d, %d), is #%02X%02X%02X%02X\n", name.c_str(),
            static_cast<unsigned>(inexact),
            inexact == 1 ? "pixel is not an RGBA16 colour" : "pixels are not RGBA16 colours",
            first % kPaletteFileWidth, first / kPaletteFileWidth, p.red, p.green, p.blue, p.alpha);
        return false;
    }
    palette->failed = false;
    return true;
}

}  // namespace rivtex::import
