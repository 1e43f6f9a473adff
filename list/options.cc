/*
 * Turns the arguments of rivtex-list into list_options and prints its usage. read_list_options
 * takes one code at a time from option_reader, stores what it means and returns early at the first
 * thing that ends the run. The options are filled along the way, so they are complete only when
 * the result is run. That a ROM path was given can be judged only after the last argument, since
 * options and path may come in any order.
 */
#include "list/options.h"

#include <string_view>

#include "util/number.h"
#include "util/report.h"

namespace rivtex::list {

parsed read_list_options(int argc, const char *const *argv, list_options *options) {
    // A colon marks a short option that takes a value. Each long form maps to the letter of its
    // short form, so one case below serves both.
    option_reader reader("rivtex-list", argc, argv, "w:jg:s:",
                         {
                             {"wheel-palette", required_argument, nullptr, 'w'},
                             {"json", no_argument, nullptr, 'j'},
                             {"gallery", required_argument, nullptr, 'g'},
                             {"sheets", required_argument, nullptr, 's'},
                         });
    // Kept apart from rom_path, because an empty argument is still a path that was given.
    bool have_rom = false;
    for (int code; (code = reader.next()) != option_reader::kEnd;) {
        switch (code) {
            case option_reader::kOperand:
                if (have_rom) {
                    report_error("Only one XELO_ROM may be given: \"%s\"\n", reader.value());
                    return parsed::bad;
                }
                // "-" would be standard input, which the listing does not read.
                if (!reader.options_ended() && std::string_view(reader.value()) == "-") {
                    report_error("\"-\" names no file here: write ./- for a file of that name\n");
                    return parsed::bad;
                }
                options->rom_path = reader.value();
                have_rom = true;
                break;
            case 'w':
                // Text that is no number gives 0 here, not an error. A later -w replaces an
                // earlier one.
                options->wheel_pal = parse_offset(reader.value());
                break;
            case 'j':
                options->json = true;
                break;
            case 'g':
                // An empty value still sets the optional, so it counts as a gallery that was asked
                // for.
                options->gallery_dir = reader.value();
                break;
            case 's':
                options->sheets_dir = reader.value();
                break;
            default:
                // Help, version and option errors arrive here, and stop() turns the code into the
                // result to return.
                return option_reader::stop(code);
        }
    }
    if (!have_rom) {
        report_error("No XELO_ROM given\n");
        return parsed::bad;
    }
    return parsed::run;
}

// The default is printed from kDefaultWheelPalette, so the help follows the constant.
void print_list_usage(std::FILE *stream) {
    std::fprintf(stream,
                 "Usage: rivtex-list [-w WHEEL_PAL] [-j] [-g PNG_DIR] [-s DIR] XELO_ROM\n"
                 "\n"
                 "rivtex-list v0.1: list the kart textures of a XELO ROM image\n"
                 "\n"
                 "Optional arguments:\n"
                 " -w, --wheel-palette=WHEEL_PAL  wheel palette offset in ROM (default: 0x%X)\n"
                 " -j, --json                     print a JSON manifest instead of the table\n"
                 " -g, --gallery=PNG_DIR          also write PNG_DIR/index.html, a gallery of the\n"
                 "                                PNG files that rivtex dumped there\n"
                 " -s, --sheets=DIR               also write DIR/sheet-<PALETTE>.png: the\n"
                 "                                textures of each character palette as one\n"
                 "                                picture, which rivtex-import reads back\n"
                 " -h, --help                     show this help\n"
                 "     --version                  show the version\n"
                 "\n"
                 "File arguments:\n"
                 " XELO_ROM      input XELO ROM file\n",
                 static_cast<unsigned>(kDefaultWheelPalette));
    std::fflush(stream);
}

}  // namespace rivtex::list
