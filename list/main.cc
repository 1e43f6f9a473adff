#include "list/options.h"
#include "list/run_list.h"

int main(int argc, char **argv) {
    rivtex::list::list_options options;
    switch (rivtex::list::read_list_options(argc, argv, &options)) {
        case rivtex::list::parsed::help:
            rivtex::list::show_list_usage(true);
            return 0;
        case rivtex::list::parsed::bad:
            rivtex::list::show_list_usage(false);
            return 1;
        case rivtex::list::parsed::run:
            break;
    }
    return rivtex::list::run_list(options);
}
