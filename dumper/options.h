// The settings of one run and the command line that fills them.
#ifndef RIVTEX_OPTIONS_H
#define RIVTEX_OPTIONS_H

#include <cstdint>

namespace rivtex {

constexpr int kPathSize = 260;  // 259 characters and the nul

struct dump_options {
    char png_dir[kPathSize];
    char rom_path[kPathSize];
    uint32_t wheel_pal;
};

extern const dump_options default_dump_options;

// Set by -v: the run prints its progress on standard output.
extern int verbose;

// Prints the usage text on standard error and ends the process with status 1.
[[noreturn]] void show_usage();

// Fills options (already holding the defaults) and verbose from the command
// line; any error in it ends the process through show_usage, and a value too
// long for its field ends it with a message and status 1.
void read_options(int argc, const char *const *argv, dump_options *options);

}  // namespace rivtex

#endif
