// The furthest byte a block uses, whichever of its areas reaches it.
#include "mio0/block_extent.h"

#include <gtest/gtest.h>

#include <vector>

#include "mio0/mio0.h"
#include "tests/support/rom_builder.h"

namespace {

using rivtex::mio0_block_extent;
using rivtex::testing::fill_block;
using rivtex::testing::literal_block;
using rivtex::testing::make_block;
using Bytes = std::vector<uint8_t>;

// A block with the extent expected of it; nullopt marks one that must be refused.
struct ExtentCase {
    const char *name;
    Bytes block;
    std::optional<uint32_t> extent;
};

TEST(BlockExtent, FurthestAreaCounts) {
    // In the pair case the flags end at 17, the literal at 25 and the pair at 42, so 42 wins. With
    // no tokens the offsets 40 and 60 count for nothing. In the flags case the literal offset is
    // 16, so the flag byte doubles as the literal and both areas end at 17.
    const ExtentCase cases[] = {
        {"literals only: the inflater's length", literal_block({1, 2, 3}), 20 + 3},
        {"no tokens: the header", make_block(0, 40, 60, {}, {}, {}), 16},
        // One literal then one pair (length 3, distance 1): pairs at 40 lie
        // past the literal at 24.
        {"pairs past literals", make_block(4, 40, 24, {0x80}, {0x00, 0x00}, {7}), 42},
        {"flags furthest", make_block(1, 0, 16, {0x80}, {}, {}), 17},
        {"a pair before the output", make_block(3, 20, 22, {0x00}, {0x00, 0x00}, {}), std::nullopt},
        {"literal beyond the block", make_block(2, 20, 20, {0xC0}, {}, {5}), std::nullopt},
        {"not a block", Bytes(32, 0), std::nullopt},
    };
    for (const ExtentCase &c : cases) {
        const auto size = static_cast<uint32_t>(c.block.size());
        EXPECT_EQ(mio0_block_extent(c.block.data(), size), c.extent) << c.name;
        // Ample room: the largest raw size in the table is 4.
        Bytes out(4096);
        uint32_t extent = 0;
        const int32_t inflated =
            rivtex::mio0_inflate_extent(c.block.data(), size, out.data(), nullptr, &extent);
        // The inflater must accept and refuse the same blocks as the walk that writes nothing.
        EXPECT_EQ(inflated >= 0, c.extent.has_value()) << c.name;
        if (c.extent) {
            EXPECT_EQ(extent, *c.extent) << c.name;
        }
    }
}

// In these blocks no gap or later area follows the last byte used, so the extent and the
// inflater's length must agree.
TEST(BlockExtent, CanonicalBlocksEndAtTheirLength) {
    for (const Bytes &block : {fill_block(9), literal_block(Bytes(100, 3))}) {
        Bytes out(4096);
        uint32_t length = 0;
        // Stops the test on failure, as the length is only worth comparing after a successful
        // inflate.
        ASSERT_GT(
            mio0_inflate(block.data(), static_cast<uint32_t>(block.size()), out.data(), &length),
            0);
        EXPECT_EQ(mio0_block_extent(block.data(), static_cast<uint32_t>(block.size())), length);
    }
}

}  // namespace
