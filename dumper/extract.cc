#include "dumper/extract.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dumper/rom_layout.h"
#include "mio0/mio0.h"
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
    if (!buffer) report_error("Error allocating %u bytes\n", static_cast<unsigned>(size));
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
    if (!check_limits(options, rom_size)) return kFailure;

    ensure_directory(options.png_dir);

    // Palette set-up joins here.

    byte_buffer texture = allocate(kTextureSize);
    if (!texture) return kFailure;

    uint32_t offset = kScanStart;
    while (offset <= kScanEnd) {
        const uint8_t *block = rom.get() + offset;
        if (std::memcmp(block, "MIO0", 4) != 0) {
            offset += kScanStep;
            continue;
        }
        if (verbose) report_progress("Inflating MIO0 block 0x%X\n", static_cast<unsigned>(offset));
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

        // Texture output joins here.

        // Resume at the block's end rounded down to a multiple of 4; a block
        // too short to move the offset forward is stepped over like no block.
        const uint32_t next = (offset + block_length) & ~uint32_t{3};
        offset = next > offset ? next : offset + kScanStep;
    }
    return 0;
}

int dump_textures(const dump_options &options) {
    const int status = extract_textures(options);
    if (status != 0) std::exit(status);
    return 0;
}

}  // namespace rivtex
