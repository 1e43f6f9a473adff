// rivtex-patch: BPS patches made, applied and described.
#ifndef RIVTEX_PATCHER_RUN_PATCH_H
#define RIVTEX_PATCHER_RUN_PATCH_H

#include "patcher/options.h"

namespace rivtex::patcher {

// Each returns the exit status: 0 done, else 1 after one line on standard
// error, with no output file created or changed.
int run_apply(const std::string &source, const std::string &patch, const std::string &out);
int run_create(const std::string &source, const std::string &target, const std::string &patch);
// Prints the patch's facts on standard output; nothing for a damaged patch.
int run_info(const std::string &patch);

// The command options name; an allocation failure anywhere is a failure too.
int run_patch(const patch_options &options);

}  // namespace rivtex::patcher

#endif
