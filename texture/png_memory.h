// Memory and messages for libpng's structures; not part of the public header.
#ifndef RIVTEX_PNG_MEMORY_H
#define RIVTEX_PNG_MEMORY_H

#include <png.h>

namespace rivtex::texture_detail {

// Allocation functions for png_create_*_struct_2 that keep the blocks of
// each thread for its next image. Writing one image allocates the same
// dozen blocks as the last (zlib's window and hash tables among them); from
// malloc, freed at the end of every image, they would be handed back to the
// kernel and come back as fresh pages to be zeroed, every time.
png_voidp png_cached_malloc(png_structp png, png_alloc_size_t size);
void png_cached_free(png_structp png, png_voidp block);

// libpng's default error and warning lines ("libpng error: ..."), written
// through the program's message helper so that they keep their order when
// images are written on several threads.
[[noreturn]] void png_error_line(png_structp png, png_const_charp message);
void png_warning_line(png_structp png, png_const_charp message);

// png_create_write_struct with the functions above.
png_structp create_png_writer();

}  // namespace rivtex::texture_detail

#endif
