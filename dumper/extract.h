// The extraction run: every kart texture of the ROM image out as a PNG file.
#ifndef RIVTEX_EXTRACT_H
#define RIVTEX_EXTRACT_H

#include <cstdint>

#include "dumper/options.h"
#include "texture/texture.h"

namespace rivtex {

// Runs the whole extraction and returns the exit status: 0 when the scan
// range is done and every file written, 1 after a reported failure. The
// number of threads is RIVTEX_THREADS's, or one per hardware thread.
int extract_textures(const dump_options &options);

// Internal, for tests and fuzz targets: takes the place of save_rgba_png.
// write gets a texture's 64 x 64 pixels and the path the run would write
// them to, possibly from several workers at once, and returns 0 when the file
// counts as written. rivtex itself always writes the files.
struct png_writer {
    int (*write)(void *context, const rgba_pixel *pixels, const char *path);
    void *context;
};

// The run after loading: rom holds the whole image (rom_size bytes, at least
// 1) and may be brought to big-endian in place. options.rom_path only names
// the image in messages. Colouring and writing go to `workers` threads (1:
// all on this one); the files and messages are the same for any number.
// A writer, when given, receives every texture instead of its file.
int extract_from_rom(const dump_options &options, uint8_t *rom, uint32_t rom_size,
                     unsigned workers = 1, const png_writer *writer = nullptr);

// As extract_textures, but a failure ends the process with status 1.
int dump_textures(const dump_options &options);

}  // namespace rivtex

#endif
