#include "import/import.h"
#include "import/options.h"

int main(int argc, char **argv) {
    rivtex::import::import_options options;
    switch (rivtex::import::read_import_options(argc, argv, &options)) {
        case rivtex::import::parse_result::help:
            rivtex::import::print_import_usage(stdout);
            return 0;
        case rivtex::import::parse_result::bad:
            rivtex::import::print_import_usage(stderr);
            return 1;
        case rivtex::import::parse_result::run:
            break;
    }
    return rivtex::import::run_import(options);
}
