/*
 * Produces the data script and the palette images that the gallery page loads. Both, and the list
 * of palette offsets, get their palettes from first_of_each_palette, so they agree on the set and
 * its order. Palette entries come from texture_palette, while texture indices are decoded from the
 * image again. The data script is returned as text for the caller to write, whereas the palette
 * images are written here, one after another.
 */
#include "list/gallery_data.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "texture/texture.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

// Must give the same digits as hex in gallery.cc, so that offsets in the data file and palette
// file names match those in the page.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

std::string join(const std::string &dir, const std::string &name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The palette of the first listed texture coloured through each character
// palette: the wheel half is the same for all.
std::vector<const listed_texture *> first_of_each_palette(const inventory &listing) {
    // The pointers lead into listing.textures, so they hold only while the listing lives and that
    // vector is unchanged.
    std::vector<const listed_texture *> firsts;
    for (const listed_texture &texture : listing.textures) {
        // Palettes only ever advance along the scan.
        if (firsts.empty() || firsts.back()->block.palette_offset != texture.block.palette_offset)
            firsts.push_back(&texture);
    }
    return firsts;
}

bool write_palette_file(const ci_palette &palette, const std::string &path) {
    // 16 x 12 entries of two bytes are 384 bytes, exactly the character part of a palette.
    static_assert(kPaletteFileWidth * kPaletteFileHeight * 2 == kCharacterPaletteSize);
    // Reads the first 384 bytes of the texels; the wheel entries behind them stay out of the file.
    std::unique_ptr<rgba_pixel[], decltype(&std::free)> pixels(
        texels_to_rgba(palette.texels, kPaletteFileWidth, kPaletteFileHeight, 16), &std::free);
    if (!pixels)
        return false;
    // The image is saved under a temporary name and takes the place of path only at commit, so a
    // failed save leaves an earlier palette file as it was.
    pending_file out;
    if (!out.open(path.c_str()))
        return false;
    if (save_rgba_png(pixels.get(), kPaletteFileWidth, kPaletteFileHeight,
                      out.temporary_path().c_str()) != 0) {
        report_error("Error writing PNG file \"%s\"\n", path.c_str());
        return false;
    }
    return out.commit();
}

}  // namespace

std::string palette_file_name(uint32_t offset) {
    return "palette-" + hex(offset) + ".png";
}

std::vector<uint32_t> listed_palettes(const inventory &listing) {
    std::vector<uint32_t> offsets;
    for (const listed_texture *texture : first_of_each_palette(listing))
        offsets.push_back(texture->block.palette_offset);
    return offsets;
}

std::string base64(const uint8_t *bytes, size_t size) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Rounds up to whole groups of three bytes, four digits each: 4 bytes need (4 + 2) / 3 * 4 = 8
    // characters.
    text.reserve((size + 2) / 3 * 4);
    size_t at = 0;
    for (; at + 3 <= size; at += 3) {
        // Three bytes make 24 bits, read as four 6-bit digits from the top. "foo" is 0x666F6F,
        // with digits 25, 38, 61 and 47: "Zm9v".
        const uint32_t group =
            uint32_t{bytes[at]} << 16 | uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += kDigits[group >> shift & 63];
    }
    // One or two bytes are left, with zero bits in place of the absent ones. "f" gives 0x660000
    // and "Zg==", "fo" gives 0x666F00 and "Zm8=".
    if (at < size) {
        const bool two = at + 1 < size;
        const uint32_t group = uint32_t{bytes[at]} << 16 | (two ? uint32_t{bytes[at + 1]} << 8 : 0);
        text += kDigits[group >> 18 & 63];
        text += kDigits[group >> 12 & 63];
        text += two ? kDigits[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

bool format_gallery_data(const inventory &listing, std::string *text) {
    std::string &data = *text;
    // Replaces what text held. After the assignment comes plain JSON with quoted keys and no comma
    // after a last item, so it can be parsed as JSON once the ';' is taken off.
    data =
        "// Written by rivtex-list for gallery-editor.js: the colour indices of every texture\n"
        "// and the RGBA16 entries of every palette of the gallery, as base64.\n"
        "window.rivtexGalleryData = {\n\"format\": 1,\n\"wheel_palette\": \"" +
        hex(listing.wheel_pal) + "\",\n\"palettes\": [\n";
    const std::vector<const listed_texture *> firsts = first_of_each_palette(listing);
    for (size_t k = 0; k < firsts.size(); ++k) {
        const ci_palette palette = texture_palette(listing, *firsts[k]);
        data += "{\"offset\": \"" + hex(firsts[k]->block.palette_offset) + "\", \"entries\": \"" +
                base64(palette.texels, sizeof palette.texels) + "\"}" +
                (k + 1 < firsts.size() ? ",\n" : "\n");
    }
    data += "],\n\"textures\": [\n";
    uint8_t indices[kTextureSize];
    const auto &textures = listing.textures;
    // 4096 bytes become 5464 characters; with six-digit offsets a line is 5522 long, within the
    // 1365 * 4 + 64 = 5524 reserved for it.
    data.reserve(data.size() + textures.size() * (kTextureSize / 3 * 4 + 64));
    for (size_t k = 0; k < textures.size(); ++k) {
        const rom::texture_block &block = textures[k].block;
        // The buffer is filled anew for each texture. One block that cannot be decoded ends the
        // whole script, and text then holds only its beginning.
        if (!rom::read_indices(listing.image.bytes.get(), listing.size, block, indices)) {
            report_error("Corrupt MIO0 block at 0x%X\n", static_cast<unsigned>(block.offset));
            return false;
        }
        data += "{\"offset\": \"" + hex(block.offset) + "\", \"palette\": \"" +
                hex(block.palette_offset) + "\", \"indices\": \"" +
                base64(indices, sizeof indices) + "\"}" + (k + 1 < textures.size() ? ",\n" : "\n");
    }
    data += "]\n};\n";
    return true;
}

bool write_palette_files(const inventory &listing, const std::string &png_dir) {
    // Stops at the first failure; the palette files written before it stay.
    for (const listed_texture *texture : first_of_each_palette(listing)) {
        const std::string path = join(png_dir, palette_file_name(texture->block.palette_offset));
        if (!write_palette_file(texture_palette(listing, *texture), path))
            return false;
    }
    return true;
}

}  // namespace rivtex::list
