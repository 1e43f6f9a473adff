/*
 * Checks the tree's answers against a plain scan of the starts, on random images from fixed seeds.
 * One test gives enough looks for an exact search and compares distances; the other allows few
 * looks and tries inputs that must find nothing. The helpers work out distance and opacity from
 * the image itself, so they share no search code with the tree.
 */
#include "fit/stretch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace rivtex::fit_detail {
namespace {

struct Image {
    Rgb palette[256];
    std::vector<uint8_t> indices, opaque;

    int32_t n() const { return static_cast<int32_t>(indices.size()); }
    Rgb colour(int32_t i) const { return palette[indices[static_cast<size_t>(i)]]; }
    void build(StretchTree &tree, int32_t begin, int32_t end) const {
        tree.build(indices.data(), palette, opaque.data(), n(), begin, end);
    }
};

// Colours from a few levels, so that equal distances occur; one pixel in
// nine transparent.
Image random_image(int32_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Image image;
    for (Rgb &c : image.palette) {
        // Eight levels, 0 to 252 in steps of 36.
        const auto level = [&] { return static_cast<int16_t>(random() % 8 * 36); };
        c = {level(), level(), level()};
    }
    for (int32_t i = 0; i < n; ++i) {
        image.indices.push_back(static_cast<uint8_t>(random()));
        image.opaque.push_back(random() % 9 != 0);
    }
    return image;
}

// The whole stretch from at must lie inside the image; the same holds for usable.
uint32_t distance(const Image &image, const int16_t *want, int32_t at) {
    uint32_t sum = 0;
    for (int k = 0; k < kStretch; ++k) {
        const Rgb c = image.colour(at + k);
        const int32_t d[3] = {want[3 * k] - c.r, want[3 * k + 1] - c.g, want[3 * k + 2] - c.b};
        for (int32_t v : d)
            sum += static_cast<uint32_t>(v * v);
    }
    return sum;
}

bool usable(const Image &image, int32_t at) {
    for (int k = 0; k < kStretch; ++k) {
        if (!image.opaque[static_cast<size_t>(at + k)])
            return false;
    }
    return true;
}

// With looks enough for every stretch the search is exact: the distances it
// finds are the least ones in its range, and only opaque stretches there.
TEST(StretchTree, FindsTheNearestOpaqueStretchesInItsRange) {
    const Image image = random_image(700, 7);
    StretchTree tree;
    // A begin above zero makes the tree turn offsets back into positions.
    image.build(tree, 100, 650);
    std::mt19937 random(11);
    // In turn: wider than the tree, exactly its starts, ten starts inside, across its end, only
    // start 100, and empty.
    const struct {
        int32_t lo, hi;
    } ranges[] = {{0, 700}, {100, 650}, {300, 310}, {640, 700}, {0, 101}, {400, 400}};
    for (const auto &range : ranges) {
        for (int trial = 0; trial < 20; ++trial) {
            int16_t want[kChannels];
            for (int16_t &v : want)
                v = static_cast<int16_t>(random() % 256);
            std::vector<uint32_t> expected;
            for (int32_t at = std::max(range.lo, 100); at < std::min(range.hi, 650); ++at) {
                if (usable(image, at))
                    expected.push_back(distance(image, want, at));
            }
            std::sort(expected.begin(), expected.end());
            // A narrow range may hold fewer than six usable stretches, and the tree must then
            // return just those.
            expected.resize(std::min<size_t>(expected.size(), 6));
            int32_t found[6];
            // The tree has at most 550 starts, so these looks cannot run out.
            const int count = tree.nearest(want, range.lo, range.hi, 6, 1 << 20, found);
            std::vector<uint32_t> distances;
            for (int k = 0; k < count; ++k) {
                EXPECT_GE(found[k], std::max(range.lo, 100));
                EXPECT_LT(found[k], std::min(range.hi, 650));
                EXPECT_TRUE(usable(image, found[k]));
                distances.push_back(distance(image, want, found[k]));
            }
            // Distances are compared rather than starts, as equally near stretches may be chosen
            // differently. The tree's distances are not sorted here, so its nearest-first order is
            // checked too.
            EXPECT_EQ(distances, expected) << range.lo << ".." << range.hi;
        }
    }
}

// Fewer looks give fewer or farther stretches, never one outside the range;
// an empty tree and an empty range give none.
TEST(StretchTree, StaysWithinItsLooksAndRange) {
    const Image image = random_image(4096, 3);
    StretchTree tree;
    image.build(tree, 0, 4096);
    const int16_t want[kChannels] = {0, 36, 72, 108, 144, 180, 216, 252, 0};
    int32_t found[16];
    const int count = tree.nearest(want, 1000, 2000, 16, 4, found);
    EXPECT_LE(count, 4);
    // The first stretch weighed is kept whatever its distance, and starts outside the range cost
    // no look, so even four looks find something.
    EXPECT_GT(count, 0);
    for (int k = 0; k < count; ++k) {
        EXPECT_GE(found[k], 1000);
        EXPECT_LT(found[k], 2000);
    }
    EXPECT_EQ(tree.nearest(want, 2000, 1000, 16, 64, found), 0);
    StretchTree empty;
    // No start lies in [10, 10), so the tree gets no nodes.
    image.build(empty, 10, 10);
    EXPECT_EQ(empty.nearest(want, 0, 4096, 16, 64, found), 0);
}

}  // namespace
}  // namespace rivtex::fit_detail
