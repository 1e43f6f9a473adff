/* Compiled as C99: every public header must stay usable from C. */
#include "mio0/mio0.h"
#include "util/util.h"
#ifdef RIVTEX_HAVE_TEXTURE
#include "texture/texture.h"
#endif

int rivtex_c_headers_check(void) { return MIO0_HEADER_SIZE + DIR_LISTING_MAX; }
