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

/* list_directory: stores "dir/name" for the entries of dir, in the order the
   system gives them ("." and ".." included when it gives them), keeping only
   names that end with suffix (case-sensitive; NULL keeps all), at most
   DIR_LISTING_MAX. The paths lie one after another in one malloc block that
   starts at entries[0] and that the caller frees through it; with count 0 no
   block is left and entries is untouched, as are the entries past count. A
   path of more than 259 characters is skipped. The result is that of closing
   the directory (0). When dir cannot be opened it prints "Can't open '<dir>'"
   and exits with status 1; when the block cannot be allocated, "Error
   allocating 33280 bytes" and status 1. */
int32_t list_directory(const char *dir, const char *suffix, dir_listing *listing);

/* has_suffix: 1 when str ends with suffix (byte for byte; an empty suffix
   matches every string), else 0. Neither may be NULL. */
int32_t has_suffix(const char *str, const char *suffix);

/* has_suffix_safe: 0 when str or suffix is NULL, else as has_suffix. */
int32_t has_suffix_safe(const char *str, const char *suffix);

/* with_extension: writes name with its extension replaced by "." ext into out
   and returns the characters written, terminator not counted. The extension
   cut is at the last '.' after the first character, wherever it lies (a '.'
   in a directory part counts when the last component has none); without one
   the whole name is kept. out_size: the room at out. A result that does not
   fit writes "" (when out_size > 0) and returns -1. Names of any length are
   accepted; out may be name itself. */
int32_t with_extension(const char *name, char *out, size_t out_size, const char *ext);

/* path_leaf: the part of path after its last '/' (the whole path without one;
   "" for a path ending in '/'), pointing into path. */
const char *path_leaf(const char *path);

/* be16_at: the signed big-endian 16-bit value of bytes[0..1], -32768 to 32767. */
int32_t be16_at(const uint8_t *bytes);

/* is_pow2: 1 when value is a power of two (1 to 2^31), else 0 (also for 0). */
int32_t is_pow2(uint32_t value);

/* hex_dump_to: writes each of count bytes as two upper-case hex digits and a
   space ("00 AB 7F "); no line break. A count of 0 or less writes nothing;
   write errors are ignored. */
void hex_dump_to(FILE *out, const uint8_t *bytes, int32_t count);

/* hex_list_to: writes the count bytes as "0x00, 0xAB, 0x7F"; nothing after the
   last one. A count of 0 or less writes nothing; write errors are ignored. */
void hex_list_to(FILE *out, const uint8_t *bytes, int32_t count);

/* hex_dump_stdout: hex_dump_to on standard output. */
void hex_dump_stdout(const uint8_t *bytes, int32_t count);

/* swap_byte_pairs: exchanges bytes 0 and 1, 2 and 3, ... of the first count
   bytes in place; with an odd count the last byte stays as it is, and nothing
   at or past count is touched. */
void swap_byte_pairs(uint8_t *buffer, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
