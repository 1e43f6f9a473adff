/*
 * Loads a file into a rom_image, bytes in stored order with the stored field left untouched, and
 * separately checks a size against the scan's fixed offsets.
 */
#include "rom/rom.h"
#include "util/report.h"
#include "util/util.h"

namespace rivtex::rom {

bool read_rom_file(const char *path, rom_image *image) {
    uint8_t *loaded = nullptr;
    const int32_t size = read_whole_file(path, &loaded);
    // Ownership passes before the size check, so a buffer from a failed read is freed too.
    image->bytes.reset(loaded);
    if (size <= 0) {
        report_error("Error reading in \"%s\"\n", path);
        image->bytes.reset();
        image->size = 0;
        return false;
    }
    image->size = static_cast<uint32_t>(size);
    return true;
}

bool check_rom_limits(const char *rom_path, uint32_t rom_size, uint32_t wheel_pal) {
    if (rom_size < kMinRomSize) {
        report_error("ROM image \"%s\" is too short: 0x%X bytes, at least 0x%X needed\n", rom_path,
                     static_cast<unsigned>(rom_size), static_cast<unsigned>(kMinRomSize));
        return false;
    }
    // In 32 bits 0xFFFFFFFF + 128 would wrap to 0x7F and pass.
    if (uint64_t{wheel_pal} + kWheelPaletteSize > rom_size) {
        report_error("Wheel palette at 0x%X lies beyond the end of \"%s\" (0x%X bytes)\n",
                     static_cast<unsigned>(wheel_pal), rom_path, static_cast<unsigned>(rom_size));
        return false;
    }
    return true;
}

}  // namespace rivtex::rom
