#include <cstdio>

#include "patcher/options.h"
#include "patcher/run_patch.h"

int main(int argc, char **argv) {
    rivtex::patcher::patch_options options;
    switch (rivtex::patcher::read_patch_options(argc, argv, &options)) {
        case rivtex::patcher::parse_result::help:
            rivtex::patcher::print_patch_usage(stdout);
            return 0;
        case rivtex::patcher::parse_result::version:
            std::puts("rivtex-patch " RIVTEX_VERSION);
            return 0;
        case rivtex::patcher::parse_result::bad:
            rivtex::patcher::print_patch_usage(stderr);
            return 1;
        case rivtex::patcher::parse_result::run:
            break;
    }
    return rivtex::patcher::run_patch(options);
}
