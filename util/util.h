/* File and text utilities. */
#ifndef RIVTEX_UTIL_H
#define RIVTEX_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* file_size_of: the size of the file at path from its status; -1 when there is
   no status, or when the size does not fit a signed 32-bit value. */
int32_t file_size_of(const char *path);

/* touch_path: creates the file (mode 0666 less the umask) or keeps its contents,
   and sets its access and modification times to now. 0, or -1 when the file
   cannot be opened or created, its times cannot be set or the close fails. */
int32_t touch_path(const char *path);

/* read_whole_file: the whole file in a new buffer stored at *buffer; the result
   is its size (0 for an empty file, which still gets a buffer to release).
   -1 cannot open; -2 larger than 0x10000000 bytes; -3 short read, size unknown
   or no memory. On failure *buffer is untouched. */
int32_t read_whole_file(const char *path, uint8_t **buffer);

/* write_whole_file: creates or empties path and writes length bytes. The count
   written, or -1 (after perror of the path) when the file cannot be created;
   a negative length is refused with -1 and a message, creating nothing. */
int32_t write_whole_file(const char *path, const uint8_t *data, int32_t length);

/* copy_whole_file: the bytes copied; 0 for an empty source (no destination is
   created); -1, -2 or -3 as read_whole_file, and -1 when the destination
   cannot be created or is written short. */
int32_t copy_whole_file(const char *src_path, const char *dst_path);

/* ensure_directory: creates one directory level at path when nothing exists
   there; reports nothing. */
void ensure_directory(const char *path);

/* release_buffer: frees *buffer and sets it to NULL; NULL is left alone. */
void release_buffer(uint8_t **buffer);

#define DIR_LISTING_MAX 128
typedef struct dir_listing {
    char *entries[DIR_LISTING_MAX];
    int32_t count;
} dir_listing;

int32_t list_directory(const char *dir, const char *suffix, dir_listing *listing);
int32_t has_suffix(const char *str, const char *suffix);
int32_t has_suffix_safe(const char *str, const char *suffix);
/* out_size: the room at out. A result that does not fit writes "" (when
   out_size > 0) and returns -1. */
int32_t with_extension(const char *name, char *out, size_t out_size, const char *ext);
const char *path_leaf(const char *path);
int32_t be16_at(const uint8_t *bytes);
int32_t is_pow2(uint32_t value);
void hex_dump_to(FILE *out, const uint8_t *bytes, int32_t count);
void hex_list_to(FILE *out, const uint8_t *bytes, int32_t count);
void hex_dump_stdout(const uint8_t *bytes, int32_t count);
void swap_byte_pairs(uint8_t *buffer, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
