// The files rivtex-convert reads its texels and palettes from.
#ifndef RIVTEX_CONVERT_INPUT_H
#define RIVTEX_CONVERT_INPUT_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "texture/texture.h"

namespace rivtex::convert {

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// A whole file in memory.
struct file_bytes {
    malloc_ptr<uint8_t[]> data;
    uint32_t size = 0;
};

// Reads the whole file (at most 256 MiB); false after one line naming it.
bool read_input(const std::string &path, file_bytes *file);

// The entries RGBA16 entries (16 or 256) at offset of the file into
// palette, the others 0; false after one line when they pass its end.
bool read_palette(const file_bytes &file, const std::string &path, uint32_t offset,
                  uint32_t entries, ci_palette *palette);

}  // namespace rivtex::convert

#endif
