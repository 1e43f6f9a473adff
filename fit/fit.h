/* Lossy packing of colour-index images into a byte budget: an index image
   near a target whose MIO0 block fits. Plain C so that other tools can call
   it; the import uses it for -f and for its exchange of equal colours.

   Colours are RGBA16 values (5-5-5-1, alpha in bit 0) as a palette holds
   them. A pixel's own colour is the colour it asks for; its kind is its
   alpha bit (one transparent kind: any transparent entry serves a
   transparent pixel). The distance between two opaque colours is the
   squared RGB distance of their 8-bit expansions (c * 255 / 31), as the
   dump gives them; a pixel is never given an entry of the other kind. */
#ifndef RIVTEX_FIT_H
#define RIVTEX_FIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fit_input {
    const uint8_t *matched;  /* count indices: what the import matched, each of the pixel's kind */
    const uint16_t *own;     /* count own colours */
    const uint16_t *entries; /* 256 entries' colours */
    int32_t count;
    int32_t budget; /* bytes the block may take */
} fit_input;

typedef struct fit_stats {
    uint64_t error;        /* sum of the pixels' distances to their own colours */
    uint32_t max_distance; /* the largest of them */
    uint32_t changed;      /* opaque pixels whose colour is not the matched index's */
    uint32_t opaque;       /* opaque pixels */
} fit_stats;

/* Each of these writes indices (count) and the block (room for
   MIO0_MAX_BLOCK_SIZE(count) bytes, the layout mio0_compress writes) and
   returns the block's length, at most budget; -1 when it found no image
   that fits, -2 when the input is refused (count outside 1 .. 2^24, a
   pixel whose kind no entry has, a matched index of the other kind) or
   memory runs out. Deterministic: the same input gives the same bytes. */

/* Only exchanges of entries that hold the same colour: the result dumps
   exactly as matched does. */
int32_t fit_equal_colours(const fit_input *input, uint8_t *indices, uint8_t *block);

/* The threshold-greedy parse with its threshold bisected: the reference
   that fit_indices must beat. */
int32_t fit_baseline(const fit_input *input, uint8_t *indices, uint8_t *block);

/* The least error it can find whose block fits: a rate-distortion search,
   falling back to the baseline's image when that finds none, so it fits
   whenever fit_baseline does. */
int32_t fit_indices(const fit_input *input, uint8_t *indices, uint8_t *block);

/* How far indices are from the own colours, and from matched. */
void fit_measure(const fit_input *input, const uint8_t *indices, fit_stats *stats);

#ifdef __cplusplus
}
#endif

#endif
