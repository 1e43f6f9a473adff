/*
 * Starts the program, then parses the command line; only parse_result::run goes on to run_patch,
 * whose return value becomes the exit status, while other results end in finish_command_line.
 */
#include "patcher/options.h"
#include "patcher/run_patch.h"
#include "util/platform.h"

int main(int argc, char **argv) {
    rivtex::start_program(&argc, &argv);
    rivtex::patcher::patch_options options;
    const rivtex::parse_result result = rivtex::patcher::read_patch_options(argc, argv, &options);
    if (result != rivtex::parse_result::run)
        return rivtex::finish_command_line(result, "rivtex-patch",
                                           rivtex::patcher::print_patch_usage);
    return rivtex::patcher::run_patch(options);
}
