// The opaque three-pixel stretches of an image, searchable by colour: which
// earlier stretches lie nearest to the colours a position wants, so that a
// copy from there changes them least. A k-d tree over their nine channels.
#ifndef RIVTEX_FIT_STRETCH_TREE_H
#define RIVTEX_FIT_STRETCH_TREE_H

#include <cstdint>
#include <vector>

#include "fit/fit_internal.h"

namespace rivtex::fit_detail {

constexpr int kStretch = kMinRun;
constexpr int kChannels = 3 * kStretch;

class StretchTree {
  public:
    // At most this many starts in one tree.
    static constexpr int32_t kMostStarts = 1 << 16;

    // The stretches of the n pixels of indices (colours in palette) that
    // start in [begin, end), begin + kMostStarts at most, and whose pixels
    // are all opaque[].
    void build(const uint8_t *indices, const Rgb *palette, const uint8_t *opaque, int32_t n,
               int32_t begin, int32_t end);

    // Up to count starts in [lo, hi) whose stretches are nearest to want
    // (the squared distance over the nine channels), the nearest first,
    // written to found; at most looks stretches are weighed. Their number.
    int nearest(const int16_t *want, int32_t lo, int32_t hi, int count, int looks,
                int32_t *found) const;

  private:
    struct Point {
        uint8_t channel[kChannels];
        uint16_t offset;  // the start less begin_
    };
    struct Node {
        int32_t begin, end;             // its points
        int32_t least_at, most_at;      // the offsets of the starts among them
        int32_t left = -1, right = -1;  // none for a leaf
        int16_t split = 0;
        uint8_t dimension = 0;
    };
    int32_t add_node(int32_t begin, int32_t end);

    int32_t begin_ = 0;
    std::vector<Point> points_;
    std::vector<Node> nodes_;
};

}  // namespace rivtex::fit_detail

#endif
