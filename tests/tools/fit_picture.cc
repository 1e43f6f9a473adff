// Makes the pictures of the guide's fit: `decal ROM OFFSET IN OUT` puts a
// decal of noise on a dumped texture, in colours only one entry of its
// palette holds; `baseline ROM OFFSET EDIT OUT` writes what the
// threshold-greedy baseline fits the edit into, matched as the import
// matches it, and prints its PSNR.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fit/fit.h"
#include "mio0/mio0.h"
#include "rom/rom.h"
#include "texture/texture.h"

namespace {

// Reads one texture's palette and indices out of a ROM, then either stamps a patch of noise on a
// PNG or saves a picture as the baseline fit leaves it. `main` chooses the mode, `load` fills a
// `texture_in_rom`, and `decal` or `baseline` takes it from there and returns the exit status.
// Both modes read their PNG through `load_texture`, so they can rely on 64 x 64 pixels. Pixel
// arrays from the texture code are held in `pixels`, which releases them with free and not
// delete[].
struct pixels_deleter {
    void operator()(rgba_pixel *p) const { std::free(p); }
};
using pixels = std::unique_ptr<rgba_pixel[], pixels_deleter>;

constexpr uint32_t kWheel = 0x1BBEEC;

// The members belong together only after `load` has returned true. The indices are sized
// beforehand, 64 x 64 at one byte each, because `read_indices` is given a bare pointer to fill.
struct texture_in_rom {
    rivtex::rom::rom_image image;
    rivtex::rom::texture_block block{};
    ci_palette palette{};
    std::vector<uint8_t> indices = std::vector<uint8_t>(4096);
};

bool load(const char *rom, const char *offset, texture_in_rom *t) {
    if (!rivtex::rom::read_rom_file(rom, &t->image))
        return false;
    // Works in place and has to come first: the catalogue, palette and indices are all read from
    // these bytes.
    rivtex::rom::to_big_endian(t->image.bytes.get(), t->image.size);
    // Base 16 accepts the offset with or without 0x. Text without a hexadecimal digit gives 0.
    const uint32_t at = static_cast<uint32_t>(std::strtoul(offset, nullptr, 16));
    const rivtex::rom::catalogue found =
        rivtex::rom::read_catalogue(t->image.bytes.get(), t->image.size, kWheel);
    for (const rivtex::rom::texture_block &b : found.blocks) {
        if (b.offset != at)
            continue;
        t->block = b;
        t->palette = rivtex::rom::block_palette(t->image.bytes.get(), b, kWheel);
        return rivtex::rom::read_indices(t->image.bytes.get(), t->image.size, b,
                                         t->indices.data());
    }
    std::fprintf(stderr, "no texture at 0x%s\n", offset);
    return false;
}

// Joins the two bytes of an entry, high byte first: 0xF8 and 0x01 give 0xF801, five bits each of
// red, green and blue above one alpha bit, here opaque full red.
uint16_t texel(const ci_palette &palette, unsigned i) {
    return static_cast<uint16_t>(palette.texels[2 * i] << 8 | palette.texels[2 * i + 1]);
}

// Returns null both for a file that cannot be loaded and for a wrong size, so callers need a
// single test.
pixels load_texture(const char *path) {
    int32_t width = 0, height = 0;
    pixels image(load_png_any_rgba(path, &width, &height));
    if (image && (width != 64 || height != 64)) {
        std::fprintf(stderr, "%s: not a 64 x 64 texture\n", path);
        image.reset();
    }
    return image;
}

int decal(const texture_in_rom &t, const char *in, const char *out) {
    const pixels image = load_texture(in);
    if (!image)
        return 1;
    std::vector<unsigned> unique;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned same = 0;
        for (unsigned j = 0; j < 256; ++j)
            same += texel(t.palette, j) == texel(t.palette, i);
        // The inner loop also meets entry i itself, so a count of 1 means no other entry has this
        // colour. The low bit keeps transparent entries out.
        if ((texel(t.palette, i) & 1) && same == 1)
            unique.push_back(i);
    }
    // A 16 x 16 picture whose pixel i has index i converts into a table with the colour of entry i
    // at position i.
    uint8_t every[256];
    for (unsigned i = 0; i < 256; ++i)
        every[i] = static_cast<uint8_t>(i);
    const pixels colours(ci8_to_rgba(every, &t.palette, 16, 16, 16));
    if (!colours || unique.empty())
        return 1;
    // A fixed seed gives the same decal on every run.
    uint32_t state = 12345;
    for (int y = 20; y < 30; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The unsigned product wraps modulo 2^32. The choice below uses the upper half of the
            // state, since the low bits of such a generator repeat after short periods.
            state = state * 1103515245u + 12345u;
            image[y * 64 + x] = colours[unique[(state >> 16) % unique.size()]];
        }
    }
    return save_rgba_png(image.get(), 64, 64, out) == 0 ? 0 : 1;
}

// Packs a pixel in the layout of a palette entry. Alpha below 128 gives 0, whose clear low bit
// means transparent.
uint16_t own_colour(const rgba_pixel &p) {
    if (p.alpha < 128)
        return 0;
    // Finds the 5-bit level nearest to an 8-bit value. For 100, level 12 stands for 98 and level
    // 13 for 106, so 12 wins. The strict comparison keeps the lower level on a tie.
    const auto code = [](uint8_t v) {
        unsigned best = 0;
        for (unsigned c = 1; c < 32; ++c) {
            if (std::abs(static_cast<int>(c * 255 / 31) - v) <
                std::abs(static_cast<int>(best * 255 / 31) - v))
                best = c;
        }
        return best;
    };
    return static_cast<uint16_t>(code(p.red) << 11 | code(p.green) << 6 | code(p.blue) << 1 | 1);
}

int baseline(const texture_in_rom &t, const char *edit, const char *out) {
    const pixels image = load_texture(edit);
    if (!image)
        return 1;
    // `block` only has to be large enough for the packed result; nothing reads it after the fit.
    std::vector<uint8_t> matched(4096), fitted(4096), block(MIO0_MAX_BLOCK_SIZE(4096));
    if (rgba_to_ci8(image.get(), &t.palette, 64, 64, t.indices.data(), matched.data(),
                    nullptr) != 0)
        return 1;
    std::vector<uint16_t> entries(256), own(4096);
    for (unsigned i = 0; i < 256; ++i)
        entries[i] = texel(t.palette, i);
    for (size_t k = 0; k < 4096; ++k) {
        own[k] = own_colour(image[k]);
        // Where the pixel and its matched entry disagree on transparency, the entry's colour
        // becomes the target. A wanted 0x0000 matched to 0xF801 turns into 0xF801, so both inputs
        // of the fit carry the same alpha bit.
        if ((own[k] & 1) != (entries[matched[k]] & 1))
            own[k] = entries[matched[k]];
    }
    const fit_input input = {matched.data(), own.data(), entries.data(), 4096,
                             static_cast<int32_t>(t.block.room)};
    if (fit_baseline(&input, fitted.data(), block.data()) < 0) {
        std::fprintf(stderr, "the baseline does not fit the texture\n");
        return 1;
    }
    fit_stats stats;
    fit_measure(&input, fitted.data(), &stats);
    // An error of 0 would put a zero under the fraction. Otherwise the mean is taken over three
    // channels of the opaque pixels: 4096 of them with an error of 1228800 give a mean of 100 and
    // 28.1 dB.
    if (stats.error == 0)
        std::printf("PSNR inf dB\n");
    else
        std::printf("PSNR %.1f dB\n",
                    10.0 * std::log10(255.0 * 255.0 * 3.0 * stats.opaque /
                                      static_cast<double>(stats.error)));
    const pixels picture(ci8_to_rgba(fitted.data(), &t.palette, 64, 64, 16));
    return picture && save_rgba_png(picture.get(), 64, 64, out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    texture_in_rom t;
    // The count is tested first, so argv[1] is read only when it exists.
    const bool is_decal = argc == 6 && std::strcmp(argv[1], "decal") == 0;
    const bool is_baseline = argc == 6 && std::strcmp(argv[1], "baseline") == 0;
    if (!is_decal && !is_baseline) {
        std::fprintf(stderr,
                     "Usage: fit_picture decal ROM OFFSET IN OUT | baseline ROM OFFSET EDIT OUT\n");
        return 1;
    }
    if (!load(argv[2], argv[3], &t))
        return 1;
    return is_decal ? decal(t, argv[4], argv[5]) : baseline(t, argv[4], argv[5]);
}
