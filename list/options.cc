#include "list/options.h"

#include "util/number.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

constexpr const char *kUsage =
    "Usage: rivtex-list [-w WHEEL_PAL] [-j] [-g PNG_DIR] XELO_ROM\n"
    "\n"
    "rivtex-list v0.1: list the kart textures of a XELO ROM image\n"
    "\n"
    "Optional arguments:\n"
    " -w WHEEL_PAL  wheel palette offset in ROM (default: 0x%X)\n"
    " -j            print a JSON manifest instead of the table\n"
    " -g PNG_DIR    also write PNG_DIR/index.html, a gallery of the PNG files\n"
    "               that rivtex dumped there\n"
    " -h            show this help\n"
    "\n"
    "File arguments:\n"
    " XELO_ROM      input XELO ROM file\n";

}  // namespace

parsed read_list_options(int argc, const char *const *argv, list_options *options) {
    bool have_rom = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            if (have_rom || (!options_end && arg == "-"))
                return parsed::bad;
            options->rom_path = arg;
            have_rom = true;
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        for (size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            if (letter == 'h')
                return parsed::help;
            if (letter == 'j') {
                options->json = true;
                continue;
            }
            if (letter != 'w' && letter != 'g')
                return parsed::bad;
            const char *value = nullptr;
            if (k + 1 < arg.size())
                value = argv[i] + k + 1;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return parsed::bad;
            if (letter == 'w')
                options->wheel_pal = parse_offset(value);
            else
                options->gallery_dir = value;
            break;
        }
    }
    return have_rom ? parsed::run : parsed::bad;
}

void show_list_usage(bool to_stdout) {
    const auto wheel = static_cast<unsigned>(kDefaultWheelPalette);
    if (to_stdout)
        report_progress(kUsage, wheel);
    else
        report_error(kUsage, wheel);
}

}  // namespace rivtex::list
