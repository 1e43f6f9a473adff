/*
 * Turns the command's arguments into an import_options and holds the usage text. The loop only
 * records each value as it comes; the checks on how the values combine wait until it ends, because
 * options and XELO_ROM may stand in any order. A refusal made here reports one message and returns
 * bad at once, which can leave options partly filled, so they are fit for use only after run.
 */
#include "import/options.h"

#include "util/number.h"
#include "util/report.h"

namespace rivtex::import {

void print_import_usage(std::FILE *stream) {
    std::fputs(
        "Usage: rivtex-import [-d PNG_DIR] [-w WHEEL_PAL] [-o OUT_ROM] [-b PATCH] [-n] [-x] [-p] "
        "[-f] [-v] "
        "XELO_ROM\n"
        "\n"
        "rivtex-import v0.1: puts edited kart textures back into a XELO ROM image\n"
        "\n"
        "Optional arguments:\n"
        " -d, --png-dir=PNG_DIR          directory of the PNG textures (default: \"karts\")\n"
        " -w, --wheel-palette=WHEEL_PAL  wheel palette offset in ROM (default: 0x1BBEEC)\n"
        " -o, --output=OUT_ROM           ROM image to write; may name XELO_ROM\n"
        "                                (required unless -b or -n)\n"
        " -b, --bps=PATCH                also, or instead, write the BPS patch from\n"
        "                                XELO_ROM to that image\n"
        " -n, --dry-run                  read, match, pack and check, write nothing\n"
        " -x, --exact                    a colour that is not in the palette is an error\n"
        " -p, --palettes                 give character palettes the colours the edits need\n"
        " -f, --fit                      fit textures over their rooms by changing the\n"
        "                                fewest pixels it can (not with -x)\n"
        " -v, --verbose                  one line per texture\n"
        " -h, --help                     show this help\n"
        "     --version                  show the version\n"
        "\n"
        "File arguments:\n"
        " XELO_ROM      input XELO ROM file\n",
        stream);
    // Hands the text over now, so that it does not wait in the buffer behind later output to
    // another stream.
    std::fflush(stream);
}

// Fields that no argument names keep what the caller put there, so a fresh import_options supplies
// the defaults. An option given twice keeps its last value.
parse_result read_import_options(int argc, const char *const *argv, import_options *options) {
    // A colon in the letters must agree with required_argument in the table. Each long name yields
    // its short letter, so one case below serves both spellings.
    option_reader reader("rivtex-import", argc, argv, "d:w:o:b:nxpfv",
                         {
                             {"png-dir", required_argument, nullptr, 'd'},
                             {"wheel-palette", required_argument, nullptr, 'w'},
                             {"output", required_argument, nullptr, 'o'},
                             {"bps", required_argument, nullptr, 'b'},
                             {"dry-run", no_argument, nullptr, 'n'},
                             {"exact", no_argument, nullptr, 'x'},
                             {"palettes", no_argument, nullptr, 'p'},
                             {"fit", no_argument, nullptr, 'f'},
                             {"verbose", no_argument, nullptr, 'v'},
                         });
    bool have_rom = false;
    for (int code; (code = reader.next()) != option_reader::kEnd;) {
        switch (code) {
            case option_reader::kOperand:
                // The flag, not an empty rom_path, tells whether an operand was seen, so an empty
                // operand counts as one too.
                if (have_rom) {
                    report_error("Only one XELO_ROM may be given: \"%s\"\n", reader.value());
                    return parse_result::bad;
                }
                options->rom_path = reader.value();
                have_rom = true;
                break;
            case 'd':
                options->png_dir = reader.value();
                break;
            case 'w':
                options->wheel_pal = parse_offset(reader.value());
                break;
            case 'o':
                options->out_rom = reader.value();
                break;
            case 'b':
                options->bps_path = reader.value();
                break;
            case 'n':
                options->dry_run = true;
                break;
            case 'x':
                options->exact = true;
                break;
            case 'p':
                options->palettes = true;
                break;
            case 'f':
                options->fit = true;
                break;
            case 'v':
                options->verbose = true;
                break;
            default:
                // A code without a case ends the reading with the result stop gives for it. The
                // checks below are skipped, so such a code is answered even when no XELO_ROM was
                // given.
                return option_reader::stop(code);
        }
    }
    if (!have_rom) {
        report_error("No XELO_ROM given\n");
        return parse_result::bad;
    }
    if (options->exact && options->fit) {
        report_error("-x and -f contradict: -x refuses any change to a colour, -f makes some\n");
        return parse_result::bad;
    }
    // The test for an empty bps_path must come first: with -n alone both output paths are empty
    // and would compare equal. OUT_ROM and XELO_ROM may be the same, so that pair is not compared.
    if (!options->bps_path.empty() &&
        (options->bps_path == options->out_rom || options->bps_path == options->rom_path)) {
        report_error("The patch must go to another file than XELO_ROM and OUT_ROM\n");
        return parse_result::bad;
    }
    // One of -o, -b and -n is enough: "-b mod.bps game.z64" passes with out_rom still empty.
    if (options->out_rom.empty() && options->bps_path.empty() && !options->dry_run) {
        report_error("No OUT_ROM given: name it with -o, or check only with -n\n");
        return parse_result::bad;
    }
    return parse_result::run;
}

}  // namespace rivtex::import
