/*
 * Runs the dump on the defaults as overridden by the command line.
 */
#include "dumper/extract.h"
#include "dumper/options.h"

int main(int argc, char **argv) {
    rivtex::dump_options options = rivtex::default_dump_options;
    rivtex::read_options(argc, argv, &options);
    return rivtex::dump_textures(options);
}
