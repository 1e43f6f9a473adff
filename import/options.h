// The command line of rivtex-import.
#ifndef RIVTEX_IMPORT_OPTIONS_H
#define RIVTEX_IMPORT_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace rivtex::import {

struct import_options {
    std::string png_dir = "karts";
    uint32_t wheel_pal = 0x1BBEEC;
    std::string out_rom;  // empty: none given
    bool dry_run = false;
    bool exact = false;
    bool verbose = false;
    std::string rom_path;
};

enum class parse_result { run, help, bad };

// Reads the arguments (after the program name) into options. bad after a
// line on standard error saying what is wrong, when there is one to say.
parse_result read_import_options(int argc, const char *const *argv, import_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_import_usage(std::FILE *stream);

}  // namespace rivtex::import

#endif
