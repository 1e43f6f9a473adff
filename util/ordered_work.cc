/*
 * Picks the number of threads from the environment or, when that is unset, from the processors; a
 * bad setting is reported and gives no number, not a fallback.
 */
#include "util/ordered_work.h"

#include <cstdlib>

#include "util/number.h"
#include "util/platform.h"
#include "util/report.h"

namespace rivtex {

std::optional<unsigned> worker_count() {
    constexpr uint32_t kMostWorkers = 1024;
    if (const char *text = std::getenv("RIVTEX_THREADS")) {
        const std::optional<uint32_t> count = parse_number(text, kMostWorkers);
        // parse_number accepts 0, which would mean no workers.
        if (!count || *count == 0) {
            report_error("RIVTEX_THREADS must be a number of threads from 1 to %u, not \"%s\"\n",
                         static_cast<unsigned>(kMostWorkers), text);
            return std::nullopt;
        }
        return *count;
    }
    return processor_count();
}

}  // namespace rivtex
