/*
 * Starts the program, lets the command line override the default options, then runs the dump.
 */
#include "dumper/extract.h"
#include "dumper/options.h"
#include "util/platform.h"

int main(int argc, char **argv) {
    rivtex::start_program(&argc, &argv);
    rivtex::dump_options options = rivtex::default_dump_options;
    rivtex::read_options(argc, argv, &options);
    return rivtex::dump_textures(options);
}
