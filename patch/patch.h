/* BPS patches: the difference between two files, which refuses any source
   but the one it was made from. The format is described in patch/FORMAT.md. */
#ifndef RIVTEX_PATCH_H
#define RIVTEX_PATCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The results of bps_create and bps_apply. */
typedef enum bps_result {
    BPS_OK = 0,
    BPS_BAD_PATCH,    /* not BPS1, truncated, a number or length out of range */
    BPS_WRONG_SOURCE, /* the source's size or CRC32 is not the patch's */
    BPS_BAD_TARGET,   /* the result's CRC32 is not the patch's */
    BPS_BAD_CHECKSUM, /* the patch's own CRC32 does not match */
    BPS_NO_MEMORY
} bps_result;

/* bps_create: creates a patch from source to target; *patch (malloc'd) and
   *patch_size are set on BPS_OK and are NULL and 0 otherwise. The patch holds
   no metadata. BPS_NO_MEMORY is its only failure. */
bps_result bps_create(const uint8_t *source, size_t source_size, const uint8_t *target,
                      size_t target_size, uint8_t **patch, size_t *patch_size);

/* bps_apply: applies patch to source; *target (malloc'd) and *target_size are
   set on BPS_OK and are NULL and 0 otherwise. Checks every bound and all three
   CRC32s; the source's first. A patch whose own CRC32 does not match gives
   BPS_BAD_CHECKSUM whatever the source, since the size and CRC32 it names for
   the source cannot be trusted then; BPS_WRONG_SOURCE is for a whole patch. */
bps_result bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch,
                     size_t patch_size, uint8_t **target, size_t *target_size);

#ifdef __cplusplus
}
#endif

#endif
