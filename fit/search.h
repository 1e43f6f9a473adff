// The state of the fit's own search, shared by its steps.
#ifndef RIVTEX_FIT_SEARCH_H
#define RIVTEX_FIT_SEARCH_H

#include <cstdint>
#include <vector>

#include "fit/fit_internal.h"

namespace rivtex::fit_detail {

// How far from its nearest entry a pixel of a near repeat may be.
constexpr uint32_t kNearExcess = 3 * 32 * 32;

// A set of entries.
struct Close {
    uint64_t bits[4] = {};

    void add(uint8_t entry) { bits[entry >> 6] |= uint64_t{1} << (entry & 63); }
    bool has(uint8_t entry) const { return (bits[entry >> 6] >> (entry & 63)) & 1; }
};

struct Search {
    const Problem *problem = nullptr;
    int32_t n = 0;
    // Per pixel the entry nearest its own colour, one entry standing for
    // each colour so that equal colours repeat exactly; and its error.
    std::vector<uint8_t> nearest;
    std::vector<uint32_t> floor;
    // Per own colour (the last for the transparent pixels): the entries
    // within kNearExcess of its nearest; and each pixel's own colour there.
    std::vector<Close> close;
    std::vector<uint32_t> colour_of;
    std::vector<uint16_t> candidates;  // distances to try, per position
    std::vector<uint16_t> dropped;     // per position: a bit for each the costs to go pass over
    std::vector<int64_t> to_go;        // per position: the estimated cost from there on
    std::vector<Shade> own;            // per pixel: its own colour's shade
};

// An image the search made, the block length of its parse and its error.
struct Made {
    std::vector<uint8_t> indices;
    uint64_t length = 0;
    uint64_t error = 0;
};

// Fills nearest and floor.
void find_nearest(Search &search);

// The least error the rate-distortion search finds within the budget; false
// when it finds none.
bool rate_distortion(Search &search, Made &fitted);

// Puts back the nearest entries of the pixels that cost most while the
// smallest block of the image still fits; block holds that block, and its
// length is returned.
int32_t restore_worst(const Search &search, std::vector<uint8_t> &indices, uint8_t *block,
                      int32_t length);

}  // namespace rivtex::fit_detail

#endif
