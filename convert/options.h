// The command line of rivtex-convert and the texel formats it names.
#ifndef RIVTEX_CONVERT_OPTIONS_H
#define RIVTEX_CONVERT_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/command_line.h"

namespace rivtex::convert {

enum class texel_kind { rgba, ia, i, ci };

struct texel_format {
    const char *name;
    texel_kind kind;
    int32_t depth;  // bits a texel
};

// The format of that name; null for any other text.
const texel_format *find_format(const char *name);

enum class direction { to_png, to_raw };

struct convert_options {
    direction mode = direction::to_png;
    const texel_format *format = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offset = 0;
    bool mio0 = false;
    bool palette_given = false;  // -p
    std::string palette_file;    // to-png without -p: the input
    uint32_t palette_offset = 0;
    bool indexed = false;
    bool exact = false;
    std::string in;
    std::string out;
};

using parse_result = rivtex::parse_result;

// Reads the arguments (after the program name) into options. bad after a
// line on standard error saying what is wrong.
parse_result read_convert_options(int argc, const char *const *argv, convert_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_convert_usage(std::FILE *stream);

}  // namespace rivtex::convert

#endif
