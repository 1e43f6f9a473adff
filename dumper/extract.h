// The extraction run: every kart texture of the ROM image out as a PNG file.
#ifndef RIVTEX_EXTRACT_H
#define RIVTEX_EXTRACT_H

#include <cstdint>

#include "dumper/options.h"

namespace rivtex {

// Runs the whole extraction and returns the exit status: 0 when the scan
// range is done and every file written, 1 after a reported failure. The
// number of threads is RIVTEX_THREADS's, or one per hardware thread.
int extract_textures(const dump_options &options);

// The run after loading: rom holds the whole image (rom_size bytes, at least
// 1) and may be brought to big-endian in place. options.rom_path only names
// the image in messages. Colouring and writing go to `workers` threads (1:
// all on this one); the files and messages are the same for any number.
int extract_from_rom(const dump_options &options, uint8_t *rom, uint32_t rom_size,
                     unsigned workers = 1);

// As extract_textures, but a failure ends the process with status 1.
int dump_textures(const dump_options &options);

}  // namespace rivtex

#endif
