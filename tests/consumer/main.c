/* Uses each installed library once, from C: packs and restores a texture,
   colours it and writes it as a PNG file that is read back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mio0/mio0.h"
#include "patch/patch.h"
#include "texture/texture.h"
#include "util/util.h"

/* Each step feeds the next: the indices are compressed and inflated, the inflated copy is
   coloured, the pixels are saved and loaded, and both index buffers then serve as source and
   target of a patch. The first failure prints one line to stderr and returns 1. */
int main(int argc, char **argv) {
    const char *png_path = argc > 1 ? argv[1] : "consumer.png";
    uint8_t indices[64 * 64], restored[64 * 64];
    uint8_t block[MIO0_MAX_BLOCK_SIZE(64 * 64)];
    ci_palette palette;
    int32_t width = 0, height = 0;
    /* The XOR stays within 0 to 63, so only the first 64 palette entries are used: i = 65 gives 1
       ^ 1 = 0. */
    for (int i = 0; i < 64 * 64; ++i)
        indices[i] = (uint8_t)((i / 64) ^ (i % 64));
    for (int i = 0; i < 256; ++i) {
        palette.texels[2 * i] = (uint8_t)i;
        palette.texels[2 * i + 1] = (uint8_t)(i | 1);
    }

    int32_t length = mio0_compress(indices, sizeof indices, block);
    if (length <= 0 || mio0_inflate(block, (uint32_t)length, restored, NULL) != 64 * 64 ||
        memcmp(indices, restored, sizeof indices) != 0) {
        fprintf(stderr, "consumer: MIO0 round trip failed\n");
        return 1;
    }
    rgba_pixel *pixels = ci8_to_rgba(restored, &palette, 64, 64, 16);
    if (!pixels || save_rgba_png(pixels, 64, 64, png_path) != 0) {
        fprintf(stderr, "consumer: cannot write %s\n", png_path);
        return 1;
    }
    rgba_pixel *back = load_png_rgba(png_path, &width, &height);
    /* The pointer and both dimensions are tested before memcmp, which reads 64 * 64 pixels from
       each buffer. */
    int same = back && width == 64 && height == 64 &&
               memcmp(back, pixels, sizeof(rgba_pixel) * 64 * 64) == 0;
    free(back);
    free(pixels);
    if (!same || file_size_of(png_path) <= 0) {
        fprintf(stderr, "consumer: PNG read back differs\n");
        return 1;
    }
    uint8_t *patch = NULL, *patched = NULL;
    size_t patch_size = 0, patched_size = 0;
    /* Both inputs are equal by now, so the patch describes no change, yet applying it must still
       produce all 4096 bytes. */
    if (bps_create(indices, sizeof indices, restored, sizeof restored, &patch, &patch_size) !=
            BPS_OK ||
        bps_apply(indices, sizeof indices, patch, patch_size, &patched, &patched_size) != BPS_OK ||
        patched_size != sizeof restored || memcmp(patched, restored, patched_size) != 0) {
        fprintf(stderr, "consumer: BPS round trip failed\n");
        return 1;
    }
    free(patch);
    free(patched);
    printf("consumer: %d-byte block, PNG %s from %s, leaf %s\n", (int)length, png_path,
           png_library_version(), path_leaf(png_path));
    return 0;
}
