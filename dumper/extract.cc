#include "dumper/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rom/layout.h"
#include "rom/rom.h"
#include "texture/texture.h"
#include "util/report.h"
#include "util/util.h"

namespace rivtex {

namespace {

constexpr int kFailure = 1;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<uint8_t[], free_deleter>;

byte_buffer allocate(size_t size) {
    byte_buffer buffer(static_cast<uint8_t *>(std::malloc(size)));
    if (!buffer)
        report_error("Error allocating %u bytes\n", static_cast<unsigned>(size));
    return buffer;
}

// Refuses, before anything is written, a ROM image that some read of the run
// would overrun and an output directory whose file names would not fit.
bool check_limits(const dump_options &options, uint32_t rom_size) {
    if (std::strlen(options.png_dir) > kMaxPngDirLength) {
        report_error("PNG directory is too long: at most %d characters\n", kMaxPngDirLength);
        return false;
    }
    return rom::check_rom_limits(options.rom_path, rom_size, options.wheel_pal);
}

enum class output { written, not_written, no_colours };

// Colours one texture and writes its PNG file. A file that cannot be written
// does not stop the run; colours that cannot be made do.
output write_texture(const dump_options &options, uint32_t offset, const uint8_t *indices,
                     const ci_palette &palette) {
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s/%X.png", options.png_dir, static_cast<unsigned>(offset));
    if (verbose)
        report_progress("Converting 0x%X bytes from raw CI to RGBA\n", kTextureSize);
    std::unique_ptr<rgba_pixel[], free_deleter> image(
        ci8_to_rgba(indices, &palette, kTextureWidth, kTextureHeight, 16));
    if (!image)
        return output::no_colours;
    if (verbose)
        report_progress("Writing out PNG \"%s\"\n", path);
    if (save_rgba_png(image.get(), kTextureWidth, kTextureHeight, path) != 0) {
        report_error("Error writing PNG \"%s\"\n", path);
        return output::not_written;
    }
    return output::written;
}

}  // namespace

int extract_textures(const dump_options &options) {
    if (verbose) {
        report_progress("Arguments: \"%s\" \"%s\" 0x%X\n", options.rom_path, options.png_dir,
                        static_cast<unsigned>(options.wheel_pal));
        report_progress("Loading \"%s\"\n", options.rom_path);
    }
    rom::rom_image image;
    if (!rom::read_rom_file(options.rom_path, &image))
        return kFailure;
    if (verbose) {
        report_progress("Loaded 0x%lX bytes from \"%s\"\n", static_cast<unsigned long>(image.size),
                        options.rom_path);
    }
    return extract_from_rom(options, image.bytes.get(), image.size);
}

int extract_from_rom(const dump_options &options, uint8_t *rom, uint32_t rom_size) {
    if (rom::needs_swap(rom::to_big_endian(rom, rom_size)) && verbose)
        report_progress("Converting ROM image to big-endian\n");
    if (!check_limits(options, rom_size))
        return kFailure;

    ensure_directory(options.png_dir);

    if (verbose) {
        report_progress("Allocating palettes from C: 0x%X W: 0x%X\n", character_palettes[0],
                        static_cast<unsigned>(options.wheel_pal));
    }
    rom::block_scan scan(rom, rom_size, options.wheel_pal);
    byte_buffer texture = allocate(kTextureSize);
    if (!texture)
        return kFailure;
    bool write_failed = false;
    bool found = false;

    while (scan.next_mark()) {
        const uint32_t offset = scan.offset();
        if (verbose)
            report_progress("Inflating MIO0 block 0x%X\n", static_cast<unsigned>(offset));
        found = true;
        rom::texture_block block;
        uint32_t raw_size = 0;
        const rom::block_status status = scan.read_block(texture.get(), &block, &raw_size);
        if (status != rom::block_status::ok) {
            rom::report_block_error(status, offset, raw_size);
            return kFailure;
        }
        switch (write_texture(options, offset, texture.get(), scan.palette())) {
            case output::written:
                break;
            case output::not_written:
                write_failed = true;
                break;
            case output::no_colours:
                return kFailure;
        }
    }
    // An empty directory and no word is what users of such tools complain of.
    if (!found)
        report_error("No textures found in \"%s\"\n", options.rom_path);
    return write_failed ? kFailure : 0;
}

int dump_textures(const dump_options &options) {
    const int status = extract_textures(options);
    if (status != 0)
        std::exit(status);
    return 0;
}

}  // namespace rivtex
