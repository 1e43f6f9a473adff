/* Compiled as C99: every public header must stay usable from C. */
#include "fit/fit.h"
#include "mio0/mio0.h"
#include "patch/patch.h"
#include "texture/texture.h"
#include "util/util.h"

int rivtex_c_headers_check(void) {
    return MIO0_HEADER_SIZE + DIR_LISTING_MAX + (int)sizeof(ci_palette) + (int)BPS_NO_MEMORY +
           (int)sizeof(fit_input);
}
