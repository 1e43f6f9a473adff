// The command line of rivtex-list.
#ifndef RIVTEX_LIST_OPTIONS_H
#define RIVTEX_LIST_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "rom/layout.h"

namespace rivtex::list {

struct list_options {
    std::string rom_path;
    uint32_t wheel_pal = kDefaultWheelPalette;
    bool json = false;
    std::optional<std::string> gallery_dir;  // -g
};

enum class parsed { run, help, bad };

// Fills options from the command line: -w WHEEL_PAL (read as rivtex reads
// it), -j, -g PNG_DIR, -h and one ROM path, in any order. Flags may be
// grouped and a value may follow its letter directly (-jg dir, -w0x100);
// "--" ends the options. Prints nothing.
parsed read_list_options(int argc, const char *const *argv, list_options *options);

// The usage text, on standard output for -h, else on standard error.
void show_list_usage(bool to_stdout);

}  // namespace rivtex::list

#endif
