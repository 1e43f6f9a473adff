// The extraction run: every kart texture of the ROM image out as a PNG file.
#ifndef RIVTEX_EXTRACT_H
#define RIVTEX_EXTRACT_H

#include "dumper/options.h"

namespace rivtex {

// Runs the whole extraction and returns the exit status: 0 when the scan
// range is done and every file written, 1 after a reported failure.
int extract_textures(const dump_options &options);

// As extract_textures, but a failure ends the process with status 1.
int dump_textures(const dump_options &options);

}  // namespace rivtex

#endif
