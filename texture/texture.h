/* Texture conversion: raw texel formats to and from pixel arrays, texels read
   from and stored into files at a byte offset, and PNG files through libpng.

   Texel formats (multi-byte texels big-endian): RGBA16 (5-5-5-1), RGBA32,
   IA16, IA8 (4-4), IA4 (3-bit intensity, 1-bit alpha, two texels a byte, the
   first in the upper half), IA1 (eight texels a byte, the first in bit 7) and
   CI8 (indices into a ci_palette). A depth is the bits per texel: 16 or 32 for
   RGBA, 1, 4, 8 or 16 for IA. IA4 and IA1 data whose last byte is only partly
   filled holds its texels in that byte's upper bits; that byte belongs to the
   data.

   Pixel arrays hold width x height pixels row-major, rows without gaps. Every
   array handed to the caller comes from malloc and is released with free; a
   zero-pixel image is a valid, non-null array. Width, height and depth must
   not be negative, and the image's pixel bytes (width x height x 4 for RGBA,
   x 2 for IA) must fit 32 bits: other images are refused with
   "Error invalid image size W x H" on standard error. */
#ifndef RIVTEX_TEXTURE_H
#define RIVTEX_TEXTURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rgba_pixel {
    uint8_t red, green, blue, alpha;
} rgba_pixel;

typedef struct ia_pixel {
    uint8_t intensity, alpha;
} ia_pixel;

/* 256 RGBA16 texels: entry n is bytes 2n (high byte) and 2n + 1. */
typedef struct ci_palette {
    uint8_t texels[512];
} ci_palette;

/* texels_to_rgba: decodes RGBA16 (depth 16: each 5-bit channel v becomes
   v * 255 / 31 rounded down, alpha 255 or 0) or RGBA32 (depth 32: bytes
   copied) texels into a new array. Null after "Error invalid depth %d" for any
   other depth, or after "Error allocating %u bytes". */
rgba_pixel *texels_to_rgba(const uint8_t *texels, int32_t width, int32_t height, int32_t depth);

/* texels_to_ia: decodes IA16 (bytes copied), IA8 (each 4-bit value x 17), IA4
   (intensity x 36, alpha 255 or 0) or IA1 (a set bit gives 255, 255, a clear
   one 0, 0) texels into a new array. Null after "Error invalid depth %d" for
   any other depth, or after "Error allocating %u bytes". */
ia_pixel *texels_to_ia(const uint8_t *texels, int32_t width, int32_t height, int32_t depth);

/* ci8_to_rgba: looks up width x height index bytes in the palette and decodes
   the selected entries as RGBA16. depth is the palette's: only 16 is accepted,
   any other gives null after "Error invalid depth %d". Null also after
   "Error allocating %u bytes". */
rgba_pixel *ci8_to_rgba(const uint8_t *indices, const ci_palette *palette, int32_t width,
                        int32_t height, int32_t depth);

/* How rgba_to_ci8 matched an image. */
typedef struct ci_match {
    uint32_t exact;     /* pixels given an entry of their own colour */
    uint32_t inexact;   /* pixels given the nearest entry instead */
    uint32_t max_error; /* largest squared RGB distance of an inexact pixel; 0 if none */
    int32_t first_x;    /* the first inexact pixel in row order; -1 and -1 if none */
    int32_t first_y;
} ci_match;

/* rgba_to_ci8: maps width x height 8-bit RGBA pixels to indices into palette,
   each entry's colour being what ci8_to_rgba gives for it. A pixel is opaque
   when its alpha is 128 or more, an entry when its alpha bit is set.
   An opaque pixel is exact when opaque entries have its red, green and blue:
   it takes prefer[k] when that is one of them, else the lowest; otherwise it
   takes the opaque entry of least squared RGB distance (lowest index on ties)
   and is inexact. A transparent pixel, when the palette has transparent
   entries, takes prefer[k] if that entry is transparent, else the lowest
   transparent entry of its red, green and blue, else the nearest transparent
   entry (lowest on ties), and is always exact. A pixel whose kind no entry
   has takes the nearest entry of any kind and is inexact.
   indices receives width x height indices; prefer, as many, may be NULL (no
   preference); match may be NULL, else it receives the counts, the largest
   error and the first inexact pixel. Returns 0, also for a zero-pixel image
   (nothing written but match). Returns -1 after
   "Error invalid image size W x H", writing neither indices nor match. */
int32_t rgba_to_ci8(const rgba_pixel *pixels, const ci_palette *palette, int32_t width,
                    int32_t height, const uint8_t *prefer, uint8_t *indices, ci_match *match);

/* load_rgba_texture: reads the texels of a width x height image at depth from
   offset bytes into the file and decodes them as texels_to_rgba does. Null,
   printing nothing, when the file cannot be opened; null after
   "Error seeking to 0x%X in file '%s'", "Error allocating %u bytes",
   "Error reading 0x%X bytes at 0x%X from '%s'" (too few bytes from offset on)
   or the decoder's message. The texels read are width x height x depth / 8
   bytes, rounded up; a depth below 0 or above 32 is refused with
   "Error invalid depth %d" before reading. */
rgba_pixel *load_rgba_texture(const char *path, int32_t offset, int32_t width, int32_t height,
                              int32_t depth);

/* load_ia_texture: as load_rgba_texture, decoding as texels_to_ia does. */
ia_pixel *load_ia_texture(const char *path, int32_t offset, int32_t width, int32_t height,
                          int32_t depth);

/* save_rgba_png: writes the image as an 8-bit RGBA PNG holding only IHDR,
   image data and IEND, creating or emptying the file. 0 when the whole file
   was written; -1 when it cannot be opened, on any libpng error (zero,
   negative or oversized dimensions included; the library prints its own
   line), after "Error invalid image size W x H" for an image of more pixel
   bytes than 32 bits hold, or when the file cannot be completed on closing;
   the writer prints nothing else. A file that was opened stays, empty or cut
   short. */
int32_t save_rgba_png(const rgba_pixel *pixels, int32_t width, int32_t height, const char *path);

/* save_ia_png: as save_rgba_png, as an 8-bit gray+alpha PNG. */
int32_t save_ia_png(const ia_pixel *pixels, int32_t width, int32_t height, const char *path);

/* png_library_version: the version string of the libpng headers built against,
   such as "1.6.39"; constant for the life of the program. */
const char *png_library_version(void);

/* load_png_rgba: reads an RGBA or gray+alpha PNG file (8 or 16 bits per
   sample, 16 read as 8; interlaced or not) into a new array, gray g becoming
   (g, g, g, alpha). On success *width and *height receive the dimensions.
   Null after "Error opening PNG file '%s'" with both out-parameters untouched;
   null with both set to 0 after "File '%s' is not recognized as a PNG file",
   a libpng error line, "Error allocating %u bytes" or an oversized image.
   A file of any other colour type ends the process with status 1 after
   "Don't know how to read PNG color type: %d". */
rgba_pixel *load_png_rgba(const char *path, int32_t *width, int32_t *height);

/* load_png_ia: as load_png_rgba into intensity-alpha pixels; an RGBA file
   prints "Warning: averaging RGBA PNG to create gray IA" once and gives
   intensity (r + g + b) / 3, rounded down. */
ia_pixel *load_png_ia(const char *path, int32_t *width, int32_t *height);

/* load_png_any_rgba: reads a PNG file of any colour type and bit depth that
   libpng reads, interlaced or not, into a new array of 8-bit RGBA pixels:
   palette entries and gray values expanded to red, green and blue (gray of
   1, 2 or 4 bits scaled to 8), 16-bit samples read as their high byte, tRNS
   as alpha, alpha 255 where the file has none. On success *width and *height
   receive the dimensions and nothing is printed. It never ends the process:
   on any failure (the file cannot be opened, is not a PNG file, is damaged or
   cut short, declares an image of more than 2^32 - 1 pixel bytes, or memory
   runs out) it prints one line naming the file on standard error and returns
   null with *width and *height set to 0. */
rgba_pixel *load_png_any_rgba(const char *path, int32_t *width, int32_t *height);

/* store_rgba_texture: encodes the image as RGBA16 (depth 16: each channel v
   becomes (v * 31 + 127) / 255, alpha bit set for any non-zero alpha) or
   RGBA32 (depth 32: bytes copied) and writes it at offset bytes into an
   existing file, leaving every other byte as it was; the file is never
   created. 0 when every byte was written (nothing is written for a zero-pixel
   image). -1, printing nothing, when the file cannot be opened; -1 after
   "Error seeking to 0x%X in file '%s'", "Error invalid depth %d",
   "Error allocating %u bytes" or "Error writing %u bytes to output file '%s'". */
int32_t store_rgba_texture(const rgba_pixel *pixels, int32_t offset, int32_t width, int32_t height,
                           int32_t depth, const char *path);

/* store_ia_texture: as store_rgba_texture for IA16 (bytes copied), IA8 (each
   value / 17), IA4 (intensity / 36, alpha bit for non-zero alpha; unused low
   bits of a partly filled last byte written as 0) or IA1 (bit set for a
   non-zero intensity; unused bits 0). The write error reads
   "Error writing %u bytes to ouput file '%s'". */
int32_t store_ia_texture(const ia_pixel *pixels, int32_t offset, int32_t width, int32_t height,
                         int32_t depth, const char *path);

/* store_rgba16_tiles: writes the image as RGBA16 (encoded as store_rgba_texture
   does) in 32 x 32 tiles of 2048 bytes, back to back from offset: width / 31
   tiles a row, height / 31 rows of tiles, tile (tx, ty) taking image columns
   31 tx .. 31 tx + 31 and rows 31 ty .. 31 ty + 31, wrapping to column or row 0
   past the last. An image under 31 pixels wide or high writes nothing. 0 when
   every tile was written; -1, printing nothing, when the file cannot be
   opened; -1 after "Error seeking to 0x%X in file '%s'",
   "Error allocating %u bytes" or, for each tile written short (the others are
   still written), "Error writing %u bytes to output file '%s'". */
int32_t store_rgba16_tiles(const rgba_pixel *pixels, int32_t offset, int32_t width, int32_t height,
                           const char *path);

/* I, CI4 and CI8 texels, encoding into memory and indexed PNG files.

   I8 holds one intensity byte a texel; I4 a 4-bit intensity, two texels a
   byte, the first in the upper half; both decode to alpha 255. CI4 holds
   4-bit indices into the first 16 entries of a ci_palette, packed as I4. A
   partly filled last byte of 4-bit data belongs to the data, its texels in
   the upper bits, as for IA4 and IA1.

   The encoders write into the caller's buffer of texels_size bytes, which
   must hold texel_buffer_size bytes; they write exactly that many, the unused
   low bits of a partly filled last byte as 0, and nothing at all when they
   fail. Every reduction to fewer bits goes to the nearest code, so decoding
   texels and encoding the pixels again gives back the same bytes in every
   format. */

/* texels_to_i: decodes I8 (depth 8: intensity the byte) or I4 (depth 4:
   intensity the value x 17) texels into a new array, every alpha 255. Null
   after "Error invalid depth %d" for any other depth, after "Error invalid
   image size W x H" or after "Error allocating %u bytes". */
ia_pixel *texels_to_i(const uint8_t *texels, int32_t width, int32_t height, int32_t depth);

/* ci4_to_rgba: as ci8_to_rgba for CI4 texels, (width x height + 1) / 2 bytes
   of two indices each. depth is the palette's: only 16 is accepted. */
rgba_pixel *ci4_to_rgba(const uint8_t *texels, const ci_palette *palette, int32_t width,
                        int32_t height, int32_t depth);

/* texels_to_ci: the indices of CI8 (depth 8: bytes copied) or CI4 (depth 4)
   texels in a new array of width x height bytes, one index a byte. Null after
   "Error invalid depth %d" for any other depth, after "Error invalid image
   size W x H" (width x height beyond 32 bits or negative) or after
   "Error allocating %u bytes". */
uint8_t *texels_to_ci(const uint8_t *texels, int32_t width, int32_t height, int32_t depth);

/* rgba_to_ia: the pixels as intensity-alpha pixels in a new array: intensity
   the mean of red, green and blue rounded to nearest, (r + g + b + 1) / 3
   (load_png_ia rounds down), alpha copied. Null after "Error invalid image
   size W x H" or "Error allocating %u bytes". */
ia_pixel *rgba_to_ia(const rgba_pixel *pixels, int32_t width, int32_t height);

/* texel_buffer_size: the bytes of width x height texels at depth 1, 4, 8, 16
   or 32, width x height x depth / 8 rounded up (0 for a zero-pixel image).
   -1 after "Error invalid depth %d" for any other depth; -1 after
   "Error invalid image size W x H" for a negative dimension or more than
   2^31 - 1 bytes. */
int32_t texel_buffer_size(int32_t width, int32_t height, int32_t depth);

/* rgba_to_texels: encodes the image as RGBA16 (depth 16, as store_rgba_texture
   does: each channel v becomes (v * 31 + 127) / 255, alpha bit set for any
   non-zero alpha) or RGBA32 (depth 32: bytes copied) into texels. 0 on
   success. -1, writing nothing, after "Error invalid depth %d" for any other
   depth, "Error invalid image size W x H" (as texels_to_rgba refuses) or
   "Error texel buffer of %zu bytes is too small for %u bytes" when
   texels_size is below the texel bytes. */
int32_t rgba_to_texels(const rgba_pixel *pixels, int32_t width, int32_t height, int32_t depth,
                       uint8_t *texels, size_t texels_size);

/* ia_to_texels: as rgba_to_texels for IA16 (depth 16: bytes copied), IA8
   (depth 8: each value v becomes (v + 8) / 17), IA4 (depth 4: intensity
   (v + 18) / 36, alpha bit for a non-zero alpha) or IA1 (depth 1: bit set for
   a non-zero intensity). IA8 and IA4 round to nearest where store_ia_texture
   rounds down; both give back decoded texels unchanged. */
int32_t ia_to_texels(const ia_pixel *pixels, int32_t width, int32_t height, int32_t depth,
                     uint8_t *texels, size_t texels_size);

/* i_to_texels: as ia_to_texels for I8 (depth 8: the intensity byte) or I4
   (depth 4: intensity (v + 8) / 17); alpha is not consulted. */
int32_t i_to_texels(const ia_pixel *pixels, int32_t width, int32_t height, int32_t depth,
                    uint8_t *texels, size_t texels_size);

/* ci_to_texels: as rgba_to_texels for width x height indices, one a byte, as
   CI8 (depth 8: copied) or CI4 (depth 4: packed two a byte). Also -1, writing
   nothing, after "Error index %u at pixel (%u, %u) does not fit 4 bits" for
   the first index above 15 at depth 4. The size refused is width x height
   beyond 32 bits or negative. */
int32_t ci_to_texels(const uint8_t *indices, int32_t width, int32_t height, int32_t depth,
                     uint8_t *texels, size_t texels_size);

/* save_ci_png: writes width x height indices, one a byte, as an indexed PNG
   (colour type 3) of bit depth bits, 4 or 8, creating or emptying the file.
   Its PLTE holds the first 16 (bits 4) or all 256 (bits 8) palette entries
   decoded as RGBA16 (as ci8_to_rgba colours them) and its tRNS their alphas,
   0 or 255, as many; no other chunk but IHDR, image data and IEND. 0 when the
   whole file was written. -1 with no file touched after "Error invalid depth
   %d" for other bits, "Error invalid image size W x H" for a dimension below
   1 or width x height beyond 32 bits, or the message of ci_to_texels for an
   index above 15 at bits 4; -1 after "Error creating PNG file '%s'" when the
   file cannot be opened; -1 after "Error writing PNG file '%s': <reason>" on
   any libpng error (its dimension limits included; its last warning before
   the error, in parentheses, ends the line) or when the file cannot be
   completed, the file staying empty or cut short. */
int32_t save_ci_png(const uint8_t *indices, const ci_palette *palette, int32_t width,
                    int32_t height, int32_t bits, const char *path);

/* load_ci_png: reads an indexed PNG file (colour type 3, bit depth 1, 2, 4 or
   8, interlaced or not) into a new array of width x height indices, one a
   byte. On success *width, *height, *bits (the file's bit depth) and
   *palette_entries (the PLTE's count, 1 to 256) are set, and palette[0 ..
   255] receives the PLTE colours as 8-bit RGBA, alpha from tRNS where it
   reaches and 255 beyond it; entries past the PLTE are 0, 0, 0, 0. For a
   file written by save_ci_png, rgba_to_texels(palette, 256, 1, 16,
   ci.texels, 512) gives back the ci_palette's entries that the file holds
   (the others 0). Never ends the process: null, with the four counts set to
   0 and palette untouched, after one line: "Error opening PNG file '%s'",
   "File '%s' is not recognized as a PNG file", "Error allocating %u bytes",
   or "Error reading PNG file '%s': <reason>", the reason being libpng's error,
   "colour type %d, not indexed" (the caller may fall back to an RGBA reader),
   "invalid image size W x H" (beyond 32 bits) or "index %u at pixel (%u, %u)
   past the %d palette entries". libpng's warnings print nothing of their
   own: the last one before an error ends its line, in parentheses. */
uint8_t *load_ci_png(const char *path, int32_t *width, int32_t *height, int32_t *bits,
                     rgba_pixel *palette, int32_t *palette_entries);

#ifdef __cplusplus
}
#endif

#endif
