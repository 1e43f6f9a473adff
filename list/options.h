// The command line of rivtex-list.
#ifndef RIVTEX_LIST_OPTIONS_H
#define RIVTEX_LIST_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "rom/layout.h"
#include "util/command_line.h"

namespace rivtex::list {

struct list_options {
    std::string rom_path;
    uint32_t wheel_pal = kDefaultWheelPalette;
    bool json = false;
    std::optional<std::string> gallery_dir;  // -g
    std::optional<std::string> sheets_dir;   // -s
};

using parsed = rivtex::parse_result;

// Fills options from the command line: -w WHEEL_PAL (read as rivtex reads
// it), -j, -g PNG_DIR, -s DIR, their long forms, -h, --version and one ROM path, in
// any order. bad after a line on standard error saying what is wrong.
parsed read_list_options(int argc, const char *const *argv, list_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_list_usage(std::FILE *stream);

}  // namespace rivtex::list

#endif
