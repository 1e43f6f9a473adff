// to-raw: a PNG file to texels of any format, plain or as a MIO0 block.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/input.h"
#include "mio0/mio0.h"
#include "texture/texture.h"
#include "util/platform.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::convert {

namespace {

// The PNG colour type of images whose pixels are indices into a PLTE chunk.
constexpr int kIndexedColourType = 3;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The colour type the file's IHDR declares, so that an indexed file is read
// as indices and any other without the indexed reader's refusal; -1 when the
// file cannot be read that far or is not a PNG file, which the reader then
// says.
int declared_colour_type(const std::string &path) {
    const std::unique_ptr<std::FILE, file_closer> file(rivtex::open_file(path.c_str(), "rb"));
    // Just enough to reach the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, then width and height (4 each) and the bit depth, which puts the colour type at byte
    // 25.
    uint8_t head[26];
    if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head)
        return -1;
    // PNG requires IHDR to be the first chunk, so its type stands at byte 12, after the signature
    // and the chunk's length.
    if (std::memcmp(head, kPngSignature, sizeof kPngSignature) != 0 ||
        std::memcmp(head + 12, "IHDR", 4) != 0) {
        return -1;
    }
    return head[25];
}

// Indices into palette by rgba_to_ci8's rule; for ci4 only the first 16
// entries can be chosen.
bool match_colours(const convert_options &options, const rgba_pixel *pixels, int32_t width,
                   int32_t height, const ci_palette &palette, std::vector<uint8_t> *indices) {
    ci_palette choices = palette;
    // The caller's palette is const, so a copy is changed. An entry is 2 bytes: entry 37, at bytes
    // 74 and 75, takes entry 5's bytes 10 and 11.
    if (options.format->depth == 4) {
        // Entries 16 to 255 repeat 0 to 15: every exact match, nearest entry
        // and tie then has its lowest, chosen, index below 16.
        for (size_t n = 16; n < 256; ++n)
            std::memcpy(choices.texels + 2 * n, palette.texels + 2 * (n % 16), 2);
    }
    indices->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    ci_match match;
    if (rgba_to_ci8(pixels, &choices, width, height, nullptr, indices->data(), &match) != 0)
        return false;
    // Every pixel's colour was in the palette, so there is nothing to report, with or without
    // exact.
    if (match.inexact == 0)
        return true;
    const char *path = options.in.c_str();
    const unsigned count = match.inexact;
    if (options.exact) {
        // Rows lie one after another, so in an image 64 wide the pixel at (3, 2) is number 2 * 64
        // + 3 = 131.
        const rgba_pixel &p = pixels[static_cast<size_t>(match.first_y) * width + match.first_x];
        report_error("%s: %u %s not in the palette; the first, at (%d, %d), is #%02X%02X%02X%02X\n",
                     path, count, count == 1 ? "pixel is" : "pixels are", match.first_x,
                     match.first_y, p.red, p.green, p.blue, p.alpha);
        return false;
    }
    // Without exact this is only a warning: the nearest indices are already in place and the
    // conversion goes on.
    report_error(
        "Warning: %s: %u %s not in the palette and take%s the nearest colour (squared distance "
        "up to %u)\n",
        path, count, count == 1 ? "pixel is" : "pixels are", count == 1 ? "s" : "",
        static_cast<unsigned>(match.max_error));
    return true;
}

// The position of the first index that ci4 cannot hold; count when none.
size_t first_wide_index(const uint8_t *indices, size_t count, int32_t depth) {
    // A uint8_t index fits 8 bits whatever its value, so nothing needs scanning.
    if (depth == 8)
        return count;
    size_t k = 0;
    while (k < count && indices[k] < 16)
        ++k;
    return k;
}

// An indexed file's own indices when they fit the format, else its colours
// matched against palette (null: none given).
bool indexed_indices(const convert_options &options, const ci_palette *palette,
                     std::vector<uint8_t> *indices, int32_t *width, int32_t *height) {
    const char *path = options.in.c_str();
    rgba_pixel colours[256];
    int32_t bits = 0, entries = 0;
    const malloc_ptr<uint8_t[]> read(load_ci_png(path, width, height, &bits, colours, &entries));
    if (!read)
        return false;
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    const size_t wide = first_wide_index(read.get(), count, options.format->depth);
    // The file's own indices are kept as they are, even when a palette was given: its colours are
    // not compared with the file's, and exact plays no part here.
    if (wide == count) {
        indices->assign(read.get(), read.get() + count);
        return true;
    }
    if (!palette) {
        // wide counts pixels row by row, so position 130 in an image 64 wide is reported as (130 %
        // 64, 130 / 64) = (2, 2).
        report_error(
            "%s: index %u at pixel (%u, %u) does not fit ci4; name a palette with -p to match "
            "the colours\n",
            path, static_cast<unsigned>(read[wide]), static_cast<unsigned>(wide % *width),
            static_cast<unsigned>(wide / *width));
        return false;
    }
    // One index too wide for ci4 sends the whole image through its colours, not just that pixel.
    // The 256 entries of colours cover any uint8_t index.
    std::vector<rgba_pixel> pixels(count);
    for (size_t k = 0; k < count; ++k)
        pixels[k] = colours[read[k]];
    return match_colours(options, pixels.data(), *width, *height, *palette, indices);
}

// Picks the reader by the declared colour type. An undeclared one (-1) goes to the RGBA loader,
// and the missing palette is reported only after that load has succeeded, so an unreadable file is
// not blamed on a missing -p.
bool ci_indices(const convert_options &options, const ci_palette *palette,
                std::vector<uint8_t> *indices, int32_t *width, int32_t *height) {
    if (declared_colour_type(options.in) == kIndexedColourType)
        return indexed_indices(options, palette, indices, width, height);
    const malloc_ptr<rgba_pixel[]> pixels(load_png_any_rgba(options.in.c_str(), width, height));
    if (!pixels)
        return false;
    if (!palette) {
        report_error("%s: not an indexed PNG file; name a palette with -p to match its colours\n",
                     options.in.c_str());
        return false;
    }
    return match_colours(options, pixels.get(), *width, *height, *palette, indices);
}

// Gives texels exactly the size the encoders are then told. A negative size means failure and must
// be caught before the cast to size_t would turn it into a huge number.
bool sized(int32_t width, int32_t height, int32_t depth, std::vector<uint8_t> *texels) {
    const int32_t size = texel_buffer_size(width, height, depth);
    if (size < 0)
        return false;
    texels->resize(static_cast<size_t>(size));
    return true;
}

// The texels of the PNG file, as large as the image is.
bool encode(const convert_options &options, const ci_palette *palette,
            std::vector<uint8_t> *texels) {
    const int32_t depth = options.format->depth;
    int32_t width = 0, height = 0;
    // The order of the && chain matters: ci_indices sets width and height, sized uses them to make
    // room, and only then can ci_to_texels pack the indices.
    if (options.format->kind == texel_kind::ci) {
        std::vector<uint8_t> indices;
        return ci_indices(options, palette, &indices, &width, &height) &&
               sized(width, height, depth, texels) &&
               ci_to_texels(indices.data(), width, height, depth, texels->data(), texels->size()) ==
                   0;
    }
    const malloc_ptr<rgba_pixel[]> pixels(load_png_any_rgba(options.in.c_str(), &width, &height));
    if (!pixels || !sized(width, height, depth, texels))
        return false;
    if (options.format->kind == texel_kind::rgba)
        return rgba_to_texels(pixels.get(), width, height, depth, texels->data(), texels->size()) ==
               0;
    // The ia and i formats share this step and differ only in the packer called on the result.
    const malloc_ptr<ia_pixel[]> ia(rgba_to_ia(pixels.get(), width, height));
    if (!ia)
        return false;
    if (options.format->kind == texel_kind::ia)
        return ia_to_texels(ia.get(), width, height, depth, texels->data(), texels->size()) == 0;
    return i_to_texels(ia.get(), width, height, depth, texels->data(), texels->size()) == 0;
}

}  // namespace

// Palette, encoding and compression all come before replace_file, so a failure in any of them
// returns 1 with the output file untouched.
int run_to_raw(const convert_options &options) {
    ci_palette palette{};
    // A palette is read only for the ci formats; given with another format, it is not even opened.
    const bool with_palette = options.format->kind == texel_kind::ci && options.palette_given;
    if (with_palette) {
        file_bytes file;
        // ci8 takes 256 entries and ci4 takes 16, the most that each index width can address.
        if (!read_input(options.palette_file, &file) ||
            !read_palette(file, options.palette_file, options.palette_offset,
                          options.format->depth == 8 ? 256 : 16, &palette)) {
            return 1;
        }
    }
    std::vector<uint8_t> texels;
    if (!encode(options, with_palette ? &palette : nullptr, &texels))
        return 1;
    if (!options.mio0)
        return replace_file(options.out.c_str(), texels.data(), texels.size()) ? 0 : 1;
    // Room for the largest block this many texels can make, as the compressed length is known only
    // afterwards. Only the length bytes in use are written out.
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(texels.size()));
    const int32_t length =
        mio0_compress(texels.data(), static_cast<int32_t>(texels.size()), block.data());
    if (length < 0)
        return 1;
    return replace_file(options.out.c_str(), block.data(), static_cast<size_t>(length)) ? 0 : 1;
}

}  // namespace rivtex::convert
