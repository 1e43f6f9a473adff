/*
 * Starts the program, reads the options and lists the image; any parse result but run goes to
 * finish_command_line, which supplies the exit status.
 */
#include "list/options.h"
#include "list/run_list.h"
#include "util/platform.h"

int main(int argc, char **argv) {
    rivtex::start_program(&argc, &argv);
    rivtex::list::list_options options;
    const rivtex::parse_result result = rivtex::list::read_list_options(argc, argv, &options);
    if (result != rivtex::parse_result::run)
        return rivtex::finish_command_line(result, "rivtex-list", rivtex::list::print_list_usage);
    return rivtex::list::run_list(options);
}
