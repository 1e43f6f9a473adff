/*
 * Reads the command line and returns run_convert's status, unless parsing gives any result but
 * run, which finish_command_line then turns into the exit status.
 */
#include "convert/convert.h"
#include "convert/options.h"
#include "util/platform.h"

int main(int argc, char **argv) {
    rivtex::start_program(&argc, &argv);
    rivtex::convert::convert_options options;
    const rivtex::parse_result result = rivtex::convert::read_convert_options(argc, argv, &options);
    if (result != rivtex::parse_result::run)
        return rivtex::finish_command_line(result, "rivtex-convert",
                                           rivtex::convert::print_convert_usage);
    return rivtex::convert::run_convert(options);
}
