// The whole rivtex-list command after its arguments are read.
#ifndef RIVTEX_LIST_RUN_LIST_H
#define RIVTEX_LIST_RUN_LIST_H

#include "list/options.h"

namespace rivtex::list {

// Lists the image on standard output (the table, or with -j the manifest),
// writes the gallery for -g and returns the exit status: 0, or 1 after
// every failure was reported on standard error. After an error -j prints
// nothing; the table keeps the rows of the blocks before a bad block.
int run_list(const list_options &options);

}  // namespace rivtex::list

#endif
