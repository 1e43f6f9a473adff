/*
 * Reads the command line and either runs the import, whose result becomes the exit status, or ends
 * through finish_command_line when the options do not ask for a run.
 */
#include "import/import.h"
#include "import/options.h"
#include "util/platform.h"

int main(int argc, char **argv) {
    rivtex::start_program(&argc, &argv);
    rivtex::import::import_options options;
    const rivtex::parse_result result = rivtex::import::read_import_options(argc, argv, &options);
    if (result != rivtex::parse_result::run)
        return rivtex::finish_command_line(result, "rivtex-import",
                                           rivtex::import::print_import_usage);
    return rivtex::import::run_import(options);
}
