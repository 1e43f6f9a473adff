#include "import/options.h"

#include <cstring>

#include "util/number.h"
#include "util/report.h"

namespace rivtex::import {

void print_import_usage(std::FILE *stream) {
    std::fputs(
        "Usage: rivtex-import [-d PNG_DIR] [-w WHEEL_PAL] [-o OUT_ROM] [-n] [-x] [-p] [-v] "
        "XELO_ROM\n"
        "\n"
        "rivtex-import v0.1: puts edited kart textures back into a XELO ROM image\n"
        "\n"
        "Optional arguments:\n"
        " -d PNG_DIR    directory of the PNG textures (default: \"karts\")\n"
        " -w WHEEL_PAL  wheel palette offset in ROM (default: 0x1BBEEC)\n"
        " -o OUT_ROM    ROM image to write; may name XELO_ROM (required unless -n)\n"
        " -n            dry run: read, match, pack and check, write nothing\n"
        " -x            exact: a colour that is not in the palette is an error\n"
        " -p            palettes: give character palettes the colours the edits need\n"
        " -v            one line per texture\n"
        " -h            show this help\n"
        "\n"
        "File arguments:\n"
        " XELO_ROM      input XELO ROM file\n",
        stream);
    std::fflush(stream);
}

parse_result read_import_options(int argc, const char *const *argv, import_options *options) {
    bool have_rom = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            if (have_rom) {
                report_error("Only one XELO_ROM may be given: \"%s\"\n", arg);
                return parse_result::bad;
            }
            options->rom_path = arg;
            have_rom = true;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        if (std::strlen(arg) != 2) {
            report_error("Unknown option \"%s\"\n", arg);
            return parse_result::bad;
        }
        const char option = arg[1];
        if (option == 'h')
            return parse_result::help;
        if (option == 'n' || option == 'x' || option == 'p' || option == 'v') {
            (option == 'n'   ? options->dry_run
             : option == 'x' ? options->exact
             : option == 'p' ? options->palettes
                             : options->verbose) = true;
            continue;
        }
        if (option != 'd' && option != 'w' && option != 'o') {
            report_error("Unknown option \"%s\"\n", arg);
            return parse_result::bad;
        }
        if (++i >= argc) {
            report_error("Option %s needs a value\n", arg);
            return parse_result::bad;
        }
        if (option == 'd')
            options->png_dir = argv[i];
        else if (option == 'o')
            options->out_rom = argv[i];
        else
            options->wheel_pal = parse_offset(argv[i]);
    }
    if (!have_rom) {
        report_error("No XELO_ROM given\n");
        return parse_result::bad;
    }
    if (options->out_rom.empty() && !options->dry_run) {
        report_error("No OUT_ROM given: name it with -o, or check only with -n\n");
        return parse_result::bad;
    }
    return parse_result::run;
}

}  // namespace rivtex::import
