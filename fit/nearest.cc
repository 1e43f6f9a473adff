/*
 * Gives each pixel the entry of least error, the error that entry leaves, and the set of entries
 * nearly as good. The 256-entry scan runs once per distinct opaque colour and its result is
 * cached, while transparent pixels all share one entry and one set. Later steps reach a pixel's
 * set through s.colour_of, which indexes s.close.
 */
#include <algorithm>
#include <vector>

#include "fit/search.h"

namespace rivtex::fit_detail {
namespace {

// What the search keeps of one own colour.
struct Nearest {
    uint32_t error = 0;
    uint8_t entry = 0;
    // False until the first pixel of this colour fills the slot.
    bool known = false;
    Close close;
};

// Needs two passes, as closeness is measured from the least error, known only after the first.
// Among equal errors the lowest entry wins.
Nearest nearest_opaque(const Problem &problem, int32_t i) {
    uint32_t errors[256];
    Nearest best;
    best.known = true;
    best.error = UINT32_MAX;
    for (int e = 0; e < 256; ++e) {
        const auto entry = static_cast<uint8_t>(e);
        errors[e] = problem.entry_opaque[entry] ? problem.error(i, entry) : UINT32_MAX;
        if (errors[e] < best.error) {
            best.error = errors[e];
            best.entry = entry;
        }
    }
    for (int e = 0; e < 256; ++e) {
        // The first test keeps transparent entries out; the subtraction cannot wrap, as best.error
        // is the minimum.
        if (errors[e] != UINT32_MAX && errors[e] - best.error <= kNearExcess)
            best.close.add(static_cast<uint8_t>(e));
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
    // Stops at 255 even if every entry is opaque; load() then admits no transparent pixel, so the
    // value goes unused.
    while (transparent < 255 && problem.entry_opaque[transparent])
        ++transparent;
    Close transparent_entries;
    for (int e = 0; e < 256; ++e) {
        if (!problem.entry_opaque[e])
            transparent_entries.add(static_cast<uint8_t>(e));
    }
    // Pixels of one own colour share the search; a pixel keeps its matched
    // entry's colour when none is nearer. The last set is the transparent
    // pixels'.
    std::vector<uint16_t> colours;
    for (int32_t i = 0; i < s.n; ++i) {
        if (problem.opaque[static_cast<size_t>(i)])
            colours.push_back(problem.own_colours[i]);
    }
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    std::vector<Nearest> known(colours.size());
    s.close.assign(colours.size() + 1, Close{});
    s.close.back() = transparent_entries;
    s.colour_of.resize(static_cast<size_t>(s.n));
    s.nearest.resize(static_cast<size_t>(s.n));
    s.floor.resize(static_cast<size_t>(s.n));
    for (int32_t i = 0; i < s.n; ++i) {
        const auto at = static_cast<size_t>(i);
        if (!problem.opaque[at]) {
            s.nearest[at] = first[transparent];
            s.floor[at] = 0;
            s.colour_of[at] = static_cast<uint32_t>(colours.size());
            continue;
        }
        // Always an exact hit, as colours was built from these same pixels: own colours 7, 3, 7
        // give the list 3, 7 and the ids 1, 0, 1.
        const auto id = static_cast<size_t>(
            std::lower_bound(colours.begin(), colours.end(), problem.own_colours[at]) -
            colours.begin());
        Nearest &found = known[id];
        if (!found.known) {
            found = nearest_opaque(problem, i);
            s.close[id] = found.close;
        }
        const uint8_t matched = problem.matched[i];
        // On a tie the matched entry wins over the lower-numbered one, so the pixel is not changed
        // for no gain.
        const bool keep = problem.error(i, matched) == found.error;
        s.nearest[at] = first[keep ? matched : found.entry];
        s.floor[at] = found.error;
        s.colour_of[at] = static_cast<uint32_t>(id);
    }
}

}  // namespace rivtex::fit_detail
