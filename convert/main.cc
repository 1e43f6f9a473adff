#include "convert/convert.h"
#include "convert/options.h"

int main(int argc, char **argv) {
    rivtex::convert::convert_options options;
    switch (rivtex::convert::read_convert_options(argc, argv, &options)) {
        case rivtex::convert::parse_result::help:
            rivtex::convert::print_convert_usage(stdout);
            return 0;
        case rivtex::convert::parse_result::bad:
            rivtex::convert::print_convert_usage(stderr);
            return 1;
        case rivtex::convert::parse_result::run:
            break;
    }
    return rivtex::convert::run_convert(options);
}
