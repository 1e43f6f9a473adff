// The command line of rivtex-patch.
#ifndef RIVTEX_PATCHER_OPTIONS_H
#define RIVTEX_PATCHER_OPTIONS_H

#include <cstdio>
#include <string>

namespace rivtex::patcher {

enum class command { apply, create, info };

struct patch_options {
    command what = command::info;
    // apply: SOURCE PATCH OUT; create: SOURCE TARGET PATCH; info: PATCH.
    std::string files[3];
};

enum class parse_result { run, help, version, bad };

// Reads the arguments (argv[0] is the program) with getopt_long, which may
// reorder argv. bad after a line on standard error saying what is wrong.
parse_result read_patch_options(int argc, char **argv, patch_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_patch_usage(std::FILE *stream);

}  // namespace rivtex::patcher

#endif
