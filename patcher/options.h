// The command line of rivtex-patch.
#ifndef RIVTEX_PATCHER_OPTIONS_H
#define RIVTEX_PATCHER_OPTIONS_H

#include <cstdio>
#include <string>

#include "util/command_line.h"

namespace rivtex::patcher {

enum class command { apply, create, info };

struct patch_options {
    command what = command::info;
    // apply: SOURCE PATCH OUT; create: SOURCE TARGET PATCH; info: PATCH.
    std::string files[3];
};

// Reads the arguments (after the program name) into options: the command
// first, then its files, with -h, --help, --version and "--" anywhere. bad
// after a line on standard error saying what is wrong.
parse_result read_patch_options(int argc, const char *const *argv, patch_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_patch_usage(std::FILE *stream);

}  // namespace rivtex::patcher

#endif
