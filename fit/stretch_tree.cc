/*
 * Copies the colours of opaque pixel stretches into points, arranges them as a k-d tree and
 * answers nearest-colour queries over a range of starts. build fills points_ and add_node reorders
 * them in place, so that each node covers one contiguous slice; nearest then walks the nodes with
 * a stack and a budget of looks. Starts are held as offsets from begin_ and become pixel positions
 * again in the result. A query sees the colours as they were at the last build.
 */
#include "fit/stretch_tree.h"

#include <algorithm>
#include <cstdint>

namespace rivtex::fit_detail {
namespace {

constexpr int32_t kLeaf = 8;
constexpr int kMostFound = 16;

}  // namespace

void StretchTree::build(const uint8_t *indices, const Rgb *palette, const uint8_t *opaque,
                        int32_t n, int32_t begin, int32_t end) {
    points_.clear();
    nodes_.clear();
    begin_ = begin;
    // The last start must leave kStretch pixels: with n = 700 and three-pixel stretches it is 697.
    // The kMostStarts limit keeps each offset within 16 bits.
    end = std::min({end, n - kStretch + 1, begin + kMostStarts});
    for (int32_t at = begin; at < end; ++at) {
        Point point{};
        bool usable = true;
        for (int k = 0; k < kStretch && usable; ++k) {
            const auto i = static_cast<size_t>(at) + static_cast<size_t>(k);
            const Rgb colour = palette[indices[i]];
            usable = opaque[i] != 0;
            point.channel[3 * k] = static_cast<uint8_t>(colour.r);
            point.channel[3 * k + 1] = static_cast<uint8_t>(colour.g);
            point.channel[3 * k + 2] = static_cast<uint8_t>(colour.b);
        }
        point.offset = static_cast<uint16_t>(at - begin);
        if (usable)
            points_.push_back(point);
    }
    // The root is node 0. With no usable stretch nodes_ stays empty, and nearest then returns 0.
    if (!points_.empty())
        add_node(0, static_cast<int32_t>(points_.size()));
}

// Splits at the median of the channel that spreads most, until the leaves
// are small.
int32_t StretchTree::add_node(int32_t begin, int32_t end) {
    const auto id = static_cast<int32_t>(nodes_.size());
    nodes_.push_back(Node{begin, end, INT32_MAX, INT32_MIN});
    uint8_t least[kChannels], most[kChannels];
    std::fill(least, least + kChannels, UINT8_MAX);
    std::fill(most, most + kChannels, 0);
    int32_t least_at = INT32_MAX, most_at = INT32_MIN;
    for (int32_t p = begin; p < end; ++p) {
        const Point &point = points_[static_cast<size_t>(p)];
        least_at = std::min<int32_t>(least_at, point.offset);
        most_at = std::max<int32_t>(most_at, point.offset);
        for (int c = 0; c < kChannels; ++c) {
            least[c] = std::min(least[c], point.channel[c]);
            most[c] = std::max(most[c], point.channel[c]);
        }
    }
    nodes_[static_cast<size_t>(id)].least_at = least_at;
    nodes_[static_cast<size_t>(id)].most_at = most_at;
    int dimension = 0;
    for (int c = 1; c < kChannels; ++c) {
        if (most[c] - least[c] > most[dimension] - least[dimension])
            dimension = c;
    }
    const auto first = points_.begin();
    // No spread in the widest channel means that all the points have the same colours, so no split
    // could part them; such a leaf may hold more than kLeaf points.
    if (end - begin <= kLeaf || most[dimension] == least[dimension]) {
        // In the order of their starts, so that which of equally near
        // stretches is found does not depend on how the split left them.
        std::sort(first + begin, first + end,
                  [](const Point &a, const Point &b) { return a.offset < b.offset; });
        return id;
    }
    const int32_t middle = begin + (end - begin) / 2;
    std::nth_element(first + begin, first + middle, first + end,
                     [dimension](const Point &a, const Point &b) {
                         return a.channel[dimension] != b.channel[dimension]
                                    ? a.channel[dimension] < b.channel[dimension]
                                    : a.offset < b.offset;
                     });
    // Read before the children reorder their slices. Values equal to split may lie on both sides:
    // the left holds none above it, the right none below it.
    const int16_t split = points_[static_cast<size_t>(middle)].channel[dimension];
    const int32_t left = add_node(begin, middle);
    const int32_t right = add_node(middle, end);
    // Taken only now, since the calls above push to nodes_, which may move its elements and leave
    // an earlier reference dangling.
    Node &node = nodes_[static_cast<size_t>(id)];
    node.left = left;
    node.right = right;
    node.split = split;
    node.dimension = static_cast<uint8_t>(dimension);
    return id;
}

int StretchTree::nearest(const int16_t *want, int32_t lo, int32_t hi, int count, int looks,
                         int32_t *found) const {
    count = std::min(count, kMostFound);
    // Offsets from here on.
    lo = std::max(lo, begin_) - begin_;
    hi = std::min(hi, begin_ + kMostStarts) - begin_;
    if (nodes_.empty() || count <= 0 || lo >= hi)
        return 0;
    uint32_t best[kMostFound];
    int32_t best_at[kMostFound];
    int kept = 0;
    const auto worst = [&] { return kept < count ? UINT32_MAX : best[kept - 1]; };
    // The nearer side first; the farther one only while it may hold a
    // nearer stretch than the worst kept.
    struct Visit {
        int32_t node;
        uint32_t bound;
    };
    // An inner node pops one entry and pushes two, and halving takes 65536 points to leaves of 8
    // in 13 levels, so at most 14 entries wait here.
    Visit stack[64];
    int depth = 0;
    stack[depth++] = {0, 0};
    while (depth > 0 && looks > 0) {
        const Visit visit = stack[--depth];
        // Checked on leaving the stack, as the worst may have shrunk since the push.
        if (visit.bound >= worst())
            continue;
        const Node &node = nodes_[static_cast<size_t>(visit.node)];
        if (node.most_at < lo || node.least_at >= hi)
            continue;
        if (node.left < 0) {
            for (int32_t p = node.begin; p < node.end && looks > 0; ++p) {
                const Point &point = points_[static_cast<size_t>(p)];
                if (point.offset < lo || point.offset >= hi)
                    continue;
                // Only stretches within the range use up a look.
                --looks;
                uint32_t distance = 0;
                for (int c = 0; c < kChannels; ++c) {
                    const int32_t d = want[c] - point.channel[c];
                    distance += static_cast<uint32_t>(d * d);
                }
                if (distance >= worst())
                    continue;
                // Inserts in sorted order, the last dropping out when full: with count 3 and 4, 9,
                // 12 kept, a distance of 5 leaves 4, 5, 9. Among equal distances the later start
                // goes first.
                int k = kept < count ? kept++ : count - 1;
                for (; k > 0 && (best[k - 1] > distance ||
                                 (best[k - 1] == distance && best_at[k - 1] < point.offset));
                     --k) {
                    best[k] = best[k - 1];
                    best_at[k] = best_at[k - 1];
                }
                best[k] = distance;
                best_at[k] = point.offset;
            }
            continue;
        }
        const int32_t gap = want[node.dimension] - node.split;
        // A point across the split differs by at least gap in this channel: wanting 100 with a
        // split at 130 puts 900 or more on the right side. The larger bound is taken, not the sum,
        // since both may come from the same channel.
        const uint32_t far_bound = std::max(visit.bound, static_cast<uint32_t>(gap * gap));
        const int32_t near_side = gap < 0 ? node.left : node.right;
        const int32_t far_side = gap < 0 ? node.right : node.left;
        if (depth + 2 > 64)
            continue;
        stack[depth++] = {far_side, far_bound};
        stack[depth++] = {near_side, visit.bound};
    }
    for (int k = 0; k < kept; ++k)
        found[k] = begin_ + best_at[k];
    return kept;
}

}  // namespace rivtex::fit_detail
