// rivtex-convert: textures of any format between raw texels and PNG files.
#ifndef RIVTEX_CONVERT_CONVERT_H
#define RIVTEX_CONVERT_CONVERT_H

#include "convert/options.h"

namespace rivtex::convert {

// Each returns the exit status: 0 with the output written, else 1 after one
// line on standard error, with no output file created or changed.
int run_to_png(const convert_options &options);
int run_to_raw(const convert_options &options);

// The command options name; an allocation failure anywhere is a failure too.
int run_convert(const convert_options &options);

}  // namespace rivtex::convert

#endif
