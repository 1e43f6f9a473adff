#include "dumper/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "dumper/rom_layout.h"
#include "mio0/mio0.h"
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
    if (rom_size < kMinRomSize) {
        report_error("ROM image \"%s\" is too short: 0x%X bytes, at least 0x%X needed\n",
                     options.rom_path, static_cast<unsigned>(rom_size),
                     static_cast<unsigned>(kMinRomSize));
        return false;
    }
    if (uint64_t{options.wheel_pal} + kWheelPaletteSize > rom_size) {
        report_error("Wheel palette at 0x%X lies beyond the end of \"%s\" (0x%X bytes)\n",
                     static_cast<unsigned>(options.wheel_pal), options.rom_path,
                     static_cast<unsigned>(rom_size));
        return false;
    }
    return true;
}

// The palette the textures are coloured through: the current character
// palette in entries 0 to 191, the wheel palette in 192 to 255. Each block
// takes the first character palette at or after it, moving at most one entry
// of the table per block.
class kart_palette {
  public:
    kart_palette(const uint8_t *rom, uint32_t wheel_pal) : rom_(rom) {
        load_character(0);
        std::memcpy(palette_.texels + kCharacterPaletteSize, rom + wheel_pal, kWheelPaletteSize);
    }

    const ci_palette &for_block(uint32_t offset) {
        if (character_palettes[index_] < offset && index_ + 1 < character_palettes.size()) {
            load_character(index_ + 1);
        }
        return palette_;
    }

  private:
    void load_character(size_t index) {
        index_ = index;
        std::memcpy(palette_.texels, rom_ + character_palettes[index], kCharacterPaletteSize);
    }

    const uint8_t *rom_;
    ci_palette palette_;
    size_t index_ = 0;
};

// ROM images come in three byte orders, told apart by their first word.
// Brings the other two to big-endian in place; true when it changed them.
bool to_big_endian(uint8_t *rom, uint32_t size) {
    if (size < 4)
        return false;
    if (std::memcmp(rom, "\x37\x80\x40\x12", 4) == 0) {
        swap_byte_pairs(rom, static_cast<int32_t>(size));
        return true;
    }
    if (std::memcmp(rom, "\x40\x12\x37\x80", 4) == 0) {
        // Whole 32-bit words only; a tail of fewer than 4 bytes stays as it is.
        for (uint32_t at = 0; at + 4 <= size; at += 4) {
            std::swap(rom[at], rom[at + 3]);
            std::swap(rom[at + 1], rom[at + 2]);
        }
        return true;
    }
    return false;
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
    uint8_t *loaded = nullptr;
    const int32_t loaded_size = read_whole_file(options.rom_path, &loaded);
    byte_buffer rom(loaded);
    if (loaded_size <= 0) {
        report_error("Error reading in \"%s\"\n", options.rom_path);
        return kFailure;
    }
    const auto rom_size = static_cast<uint32_t>(loaded_size);
    if (verbose) {
        report_progress("Loaded 0x%lX bytes from \"%s\"\n", static_cast<unsigned long>(rom_size),
                        options.rom_path);
    }
    return extract_from_rom(options, rom.get(), rom_size);
}

int extract_from_rom(const dump_options &options, uint8_t *rom, uint32_t rom_size) {
    if (to_big_endian(rom, rom_size) && verbose) {
        report_progress("Converting ROM image to big-endian\n");
    }
    if (!check_limits(options, rom_size))
        return kFailure;

    ensure_directory(options.png_dir);

    if (verbose) {
        report_progress("Allocating palettes from C: 0x%X W: 0x%X\n", character_palettes[0],
                        static_cast<unsigned>(options.wheel_pal));
    }
    kart_palette palette(rom, options.wheel_pal);
    byte_buffer texture = allocate(kTextureSize);
    if (!texture)
        return kFailure;
    bool write_failed = false;
    bool found = false;

    uint32_t offset = kScanStart;
    while (offset <= kScanEnd) {
        const uint8_t *block = rom + offset;
        // Byte tests rather than memcmp: most offsets fail at the first byte.
        if (block[0] != 'M' || block[1] != 'I' || block[2] != 'O' || block[3] != '0') {
            offset += kScanStep;
            continue;
        }
        if (verbose)
            report_progress("Inflating MIO0 block 0x%X\n", static_cast<unsigned>(offset));
        found = true;
        mio0_params params;
        mio0_read_params(block, &params);
        if (params.raw_size != kTextureSize) {
            report_error("%X: %X > %X\n", static_cast<unsigned>(offset),
                         static_cast<unsigned>(params.raw_size),
                         static_cast<unsigned>(kTextureSize));
            return kFailure;
        }
        uint32_t block_length = 0;
        if (mio0_inflate(block, rom_size - offset, texture.get(), &block_length) < 0) {
            report_error("Corrupt MIO0 block at 0x%X\n", static_cast<unsigned>(offset));
            return kFailure;
        }

        switch (write_texture(options, offset, texture.get(), palette.for_block(offset))) {
            case output::written:
                break;
            case output::not_written:
                write_failed = true;
                break;
            case output::no_colours:
                return kFailure;
        }

        // Resume at the block's end rounded down to a multiple of 4; a block
        // too short to move the offset forward is stepped over like no block.
        const uint32_t next = (offset + block_length) & ~uint32_t{3};
        offset = next > offset ? next : offset + kScanStep;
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
