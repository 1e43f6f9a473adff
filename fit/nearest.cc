#include <vector>

#include "fit/search.h"

namespace rivtex::fit_detail {

namespace {

struct Nearest {
    uint32_t error;
    uint8_t entry;
    bool known;
};

// The first opaque entry nearest the colour, and its error.
Nearest nearest_opaque(const Problem &problem, int32_t i) {
    Nearest best{UINT32_MAX, 0, true};
    for (int e = 0; e < 256 && best.error > 0; ++e) {
        const auto entry = static_cast<uint8_t>(e);
        if (!problem.entry_opaque[entry])
            continue;
        const uint32_t error = problem.error(i, entry);
        if (error < best.error)
            best = {error, entry, true};
    }
    return best;
}

}  // namespace

void find_nearest(Search &s) {
    const Problem &problem = *s.problem;
    s.n = problem.n;
    uint8_t first[256];
    first_of_colour(problem.entries, first);
    int transparent = 0;
    while (transparent < 255 && problem.entry_opaque[transparent])
        ++transparent;
    // Pixels of one own colour share the search; a pixel keeps its matched
    // entry's colour when none is nearer.
    std::vector<Nearest> known(1 << 16, Nearest{0, 0, false});
    s.nearest.resize(static_cast<size_t>(s.n));
    s.floor.resize(static_cast<size_t>(s.n));
    for (int32_t i = 0; i < s.n; ++i) {
        const auto at = static_cast<size_t>(i);
        if (!problem.opaque[at]) {
            s.nearest[at] = first[transparent];
            s.floor[at] = 0;
            continue;
        }
        Nearest &found = known[problem.own_colours[at]];
        if (!found.known)
            found = nearest_opaque(problem, i);
        const uint8_t matched = problem.matched[i];
        const bool keep = problem.error(i, matched) == found.error;
        s.nearest[at] = first[keep ? matched : found.entry];
        s.floor[at] = found.error;
    }
}

}  // namespace rivtex::fit_detail
