// A direct decoder for the PNG files that editors and this project write:
// 8-bit RGB or RGBA, not interlaced. libpng inflates a row at a time, and a
// 64-pixel row is one byte too short for zlib's fast loop; inflating the
// whole image at once takes half the time. Not part of the public header.
#ifndef RIVTEX_PNG_DIRECT_H
#define RIVTEX_PNG_DIRECT_H

#include <cstddef>
#include <cstdint>

#include "texture/texture.h"

namespace rivtex::texture_detail {

// The pixels of a well-formed file of that kind, exactly as the libpng
// reader gives them. Null, with no message, for anything else: another
// kind, an image of more than byte_limit pixel bytes or a very large one,
// a damaged or unusual file (a wrong CRC, a tRNS or PLTE chunk, a zlib
// window under 32 KiB, data after the image's end, ...). The libpng reader
// then reads the file, and names what is wrong.
rgba_pixel *decode_png_direct(const uint8_t *data, size_t size, uint32_t byte_limit, int32_t *width,
                              int32_t *height);

}  // namespace rivtex::texture_detail

#endif
