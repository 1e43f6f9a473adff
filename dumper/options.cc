/*
 * Turns the command line into a dump_options in one left-to-right pass, so a repeated option keeps
 * its last value while a second ROM path is refused. Errors found here do not return to the
 * caller: they print a message and exit with status 1.
 */
#include "dumper/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rom/parse_offset.h"
#include "util/report.h"

namespace rivtex {

const dump_options default_dump_options = {"karts", "", 0x1BBEEC};

int verbose = 0;

void show_usage() {
    report_error(
        "Usage: rivtex [-d PNG_DIR] [-w WHEEL_PAL] XELO_ROM\n"
        "\n"
        "rivtex v0.1: XELO kart texture dumper\n"
        "\n"
        "Optional arguments:\n"
        " -d PNG_DIR    output directory for PNG textures (default: \"%s\")\n"
        " -w WHEEL_PAL  wheel palette offset in ROM (default: 0x%X)\n"
        " -v            verbose progress output\n"
        "\n"
        "File arguments:\n"
        " XELO_ROM      input XELO ROM file\n",
        default_dump_options.png_dir, static_cast<unsigned>(default_dump_options.wheel_pal));
    std::exit(1);
}

namespace {

// The array reference ties the limit to the field's real size: 259 characters fit, and 260 are
// refused rather than cut short.
void copy_path(char (&field)[kPathSize], const char *value, const char *what) {
    const size_t length = std::strlen(value);
    if (length >= kPathSize) {
        report_error("%s is too long: at most %d characters\n", what, kPathSize - 1);
        std::exit(1);
    }
    std::memcpy(field, value, length + 1);
}

}  // namespace

void read_options(int argc, const char *const *argv, dump_options *options) {
    if (argc < 2)
        show_usage();
    bool have_rom = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            if (have_rom)
                show_usage();
            copy_path(options->rom_path, arg, "ROM path");
            have_rom = true;
            continue;
        }
        // Just the letter after the dash counts: -verbose acts as -v, and a lone - falls to
        // default through its nul.
        switch (arg[1]) {
            case 'v':
                verbose = 1;
                break;
            case 'd':
                // Stepping i here takes the next argument as the value, even one starting with a
                // dash, and keeps the loop from reading it again.
                if (++i >= argc)
                    show_usage();
                copy_path(options->png_dir, argv[i], "PNG directory");
                break;
            case 'w':
                if (++i >= argc)
                    show_usage();
                options->wheel_pal = rom::parse_offset(argv[i]);
                break;
            default:
                show_usage();
        }
    }
    // Options alone, such as -v, pass the argc check without naming a ROM.
    if (!have_rom)
        show_usage();
}

}  // namespace rivtex
