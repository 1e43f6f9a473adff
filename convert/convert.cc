/*
 * Runs the conversion that the options' mode selects, and turns std::bad_alloc from either
 * direction into a message and status 1.
 */
#include "convert/convert.h"

#include <new>

#include "util/report.h"

namespace rivtex::convert {

int run_convert(const convert_options &options) {
    try {
        return options.mode == direction::to_png ? run_to_png(options) : run_to_raw(options);
    } catch (const std::bad_alloc &) {
        report_error("Error allocating memory\n");
        return 1;
    }
}

}  // namespace rivtex::convert
