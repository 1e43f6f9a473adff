/* MIO0 codec: the block format is described in mio0/FORMAT.md. */
#ifndef RIVTEX_MIO0_H
#define RIVTEX_MIO0_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The parsed 16-byte header of a block; offsets count from the block's first byte. */
typedef struct mio0_params {
    uint32_t raw_size;
    uint32_t backref_offset;
    uint32_t literal_offset;
    int32_t is_big_endian; /* 1 for "MIO0", 0 for the byte-swapped "IM0O" */
} mio0_params;

#define MIO0_HEADER_SIZE 16

/* mio0_read_params: 1 and the record filled for "MIO0" or "IM0O", else 0 and the
   record untouched. Reads the 16 header bytes: the caller holds at least that many. */
int32_t mio0_read_params(const uint8_t *block, mio0_params *params);

/* mio0_write_header: writes "MIO0" and the three fields, big-endian, into 16 bytes;
   is_big_endian is not consulted. */
void mio0_write_header(uint8_t *header, const mio0_params *params);

/* mio0_inflate: decodes the block into dest, which has room for raw_size bytes.
   block_size: how many bytes the caller holds from block on. Nothing outside
   block[0 .. block_size) or outside dest[0 .. raw_size) is ever read.
   Result: bytes written to dest (= raw_size), or
     -1  byte-swapped form ("IM0O"), after its message
     -2  no MIO0 header (also when block_size < 16)
     -3  corrupt block: its tokens need bytes outside block_size, or a
         back-reference reaches before dest[0]; nothing printed, *block_length
         not written, dest may hold a partial result.
   On success *block_length (when block_length is not NULL) receives
   literal_offset plus the literal bytes used: the block's length. */
int32_t mio0_inflate(const uint8_t *block, uint32_t block_size, uint8_t *dest,
                     uint32_t *block_length);

/* mio0_inflate_file: inflates the block at offset of in_path into a new file.
   0 done; 1 input not opened; 2 region from offset to end not read in full
   (offset beyond the end, or no memory for it); 3 no MIO0 header, byte-swapped
   or corrupt block, region shorter than 16 bytes, or a raw_size the region
   could never hold; 4 output not opened; 5 output written short.
   With 1 to 4 the output file is neither created nor changed. */
int32_t mio0_inflate_file(const char *in_path, uint32_t offset, const char *out_path);

/* Largest block mio0_compress can write for n input bytes. */
#define MIO0_MAX_BLOCK_SIZE(n) ((n) + ((n) + 7) / 8 + 21)

/* mio0_compress: writes length bytes of src as one block into dest, which has
   room for MIO0_MAX_BLOCK_SIZE(length) bytes. The block is the greedy parse
   that mio0/FORMAT.md describes, the same bytes for the same input. Result: the
   block's length, or -1 with nothing written: for a negative length (silently),
   when working memory runs out (after "Error allocating N bytes" on standard
   error) or when the block would be longer than INT32_MAX bytes (after a
   message). */
int32_t mio0_compress(const uint8_t *src, int32_t length, uint8_t *dest);

/* mio0_compress_smallest: writes the smallest MIO0 block that inflates to the
   length bytes of src (an exact optimal parse over the block's whole size:
   header, flag words, pairs, literals) into dest, which has room for
   MIO0_MAX_BLOCK_SIZE(length) bytes; returns its length, or -1 as
   mio0_compress does. Never longer than mio0_compress's block. The block has
   mio0_compress's layout and no pair reaching past the end of the input; its
   bytes are a fixed function of the input. Working memory is about 38 times
   the input. */
int32_t mio0_compress_smallest(const uint8_t *src, int32_t length, uint8_t *dest);

/* mio0_compress_file: packs the whole of in_path into out_path as one block.
   0 done; 1 input not opened; 2 input not read in full, or after a message on
   standard error: no memory, or a file of 2 GiB or more; 4 output not opened;
   5 output written short. With 1, 2 and 4 the output file is neither created
   nor changed. */
int32_t mio0_compress_file(const char *in_path, const char *out_path);

#ifdef __cplusplus
}
#endif

#endif
