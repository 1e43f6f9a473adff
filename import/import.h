// rivtex-import: PNG files of a dump, edited or not, back into a ROM image.
#ifndef RIVTEX_IMPORT_H
#define RIVTEX_IMPORT_H

#include "import/options.h"

namespace rivtex::import {

// The whole import; returns the exit status: 0 after writing OUT_ROM (or,
// with dry_run, after every check passed), 1 after a reported failure, with
// nothing written.
int run_import(const import_options &options);

}  // namespace rivtex::import

#endif
