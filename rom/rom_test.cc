// The catalogue against images built by hand: where blocks are found, which
// palette each gets and how much room each leaves.
#include "rom/rom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/support/rom_builder.h"

namespace {

using namespace rivtex::testing;
using namespace rivtex::rom;
using Bytes = std::vector<uint8_t>;

TEST(ByteOrder, FirstWordTellsAndSwapsUndo) {
    const struct {
        Bytes first;
        byte_order order;
        const char *name;
    } cases[] = {
        {{0x80, 0x37, 0x12, 0x40}, byte_order::big_endian, "big-endian"},
        {{0x37, 0x80, 0x40, 0x12}, byte_order::byte_swapped, "byte-swapped"},
        {{0x40, 0x12, 0x37, 0x80}, byte_order::word_swapped, "word-swapped"},
        {{0x12, 0x34, 0x56, 0x78}, byte_order::unknown, "unknown"},
    };
    for (const auto &c : cases) {
        Bytes image = c.first;
        image.insert(image.end(), {1, 2, 3, 4, 5, 6, 7});
        EXPECT_EQ(stored_byte_order(image.data(), image.size()), c.order) << c.name;
        EXPECT_STREQ(byte_order_name(c.order), c.name);
        const Bytes stored = image;
        EXPECT_EQ(to_big_endian(image.data(), image.size()), c.order);
        if (needs_swap(c.order)) {
            EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), Bytes({0x80, 0x37, 0x12, 0x40}));
        }
        swap_byte_order(image.data(), image.size(), c.order);
        EXPECT_EQ(image, stored) << c.name;  // odd tails stay in place both ways
    }
    EXPECT_EQ(stored_byte_order(nullptr, 0), byte_order::unknown);
}

TEST(ByteOrder, EveryLengthAndStartSwapsUnitByUnit) {
    // The swaps go 8 bytes at a time with a tail: every length around the
    // step, from an unaligned start too, against the swap one unit at a time.
    Bytes pool(64);
    for (size_t k = 0; k < pool.size(); ++k)
        pool[k] = static_cast<uint8_t>(k * 37 + 1);
    for (const auto &[order, unit] :
         {std::pair{byte_order::byte_swapped, 2u}, std::pair{byte_order::word_swapped, 4u}}) {
        for (size_t start = 0; start < 3; ++start) {
            for (size_t size = 0; size + start <= pool.size(); ++size) {
                Bytes image = pool;
                swap_byte_order(image.data() + start, size, order);
                Bytes expected = pool;
                for (size_t at = start; at + unit <= start + size; at += unit)
                    std::reverse(expected.begin() + at, expected.begin() + at + unit);
                ASSERT_EQ(image, expected) << byte_order_name(order) << " " << start << " " << size;
            }
        }
    }
}

TEST(ByteOrder, PaddingSpansStayAndOthersSwap) {
    // Spans of 4 KiB of one byte are left unwritten: data, 0xFF padding,
    // zeros with one odd byte past the first word, zeros with one in it,
    // zeros, and a tail, against the swap one unit at a time.
    constexpr size_t kSpan = 4096;
    Bytes pool(5 * kSpan + 13, 0);
    for (size_t k = 0; k < kSpan; ++k)
        pool[k] = static_cast<uint8_t>(k * 37 + 1);
    std::fill(pool.begin() + kSpan, pool.begin() + 2 * kSpan, 0xFF);
    pool[3 * kSpan - 2] = 9;
    pool[3 * kSpan + 5] = 9;
    for (size_t k = 5 * kSpan; k < pool.size(); ++k)
        pool[k] = static_cast<uint8_t>(k);
    for (const auto &[order, unit] :
         {std::pair{byte_order::byte_swapped, 2u}, std::pair{byte_order::word_swapped, 4u}}) {
        for (const size_t start : {size_t{0}, size_t{1}}) {
            Bytes image = pool;
            swap_byte_order(image.data() + start, image.size() - start, order);
            Bytes expected = pool;
            for (size_t at = start; at + unit <= pool.size(); at += unit)
                std::reverse(expected.begin() + at, expected.begin() + at + unit);
            EXPECT_EQ(image, expected) << byte_order_name(order) << " from " << start;
        }
    }
}

TEST(Catalogue, BlocksPalettesAndRooms) {
    RomImage rom;
    const Bytes block = fill_block(5);  // 4096 bytes of 5
    const auto length = static_cast<uint32_t>(block.size());
    rom.put(kRomScanStart, block);                            // before every palette
    rom.put(0x1E0100, block);                                 // after the first palette
    rom.put(0x300000, block).put(0x300000 + length, {0, 9});  // a tail not all zero
    Bytes &bytes = rom.bytes();
    const catalogue c =
        read_catalogue(bytes.data(), static_cast<uint32_t>(bytes.size()), kRomDefaultWheel);
    ASSERT_EQ(c.status, block_status::ok);
    ASSERT_EQ(c.blocks.size(), 3u);
    const uint32_t aligned = (length + 3) & ~3u;
    EXPECT_EQ(c.blocks[0].offset, kRomScanStart);
    EXPECT_EQ(c.blocks[0].palette_offset, kRomCharacterPalettes[0]);
    EXPECT_EQ(c.blocks[0].room, aligned);
    EXPECT_EQ(c.blocks[1].palette_offset, kRomCharacterPalettes[1]);
    // Past two table entries, the palette still moves one entry only.
    EXPECT_EQ(c.blocks[2].palette_offset, kRomCharacterPalettes[2]);
    EXPECT_EQ(c.blocks[2].length, length);
    ASSERT_GE(aligned - length, 2u);
    EXPECT_EQ(c.blocks[2].room, length);
    Bytes indices(4096);
    ASSERT_TRUE(read_indices(bytes.data(), static_cast<uint32_t>(bytes.size()), c.blocks[1],
                             indices.data()));
    EXPECT_EQ(indices, Bytes(4096, 5));
}

TEST(Catalogue, RoomReachesTheFurthestArea) {
    // One literal, then 228 pairs at distance 1 (227 of 18 bytes and one of
    // 9) stored after the literal: the inflater's length ends at the literal,
    // the room past the pairs.
    Bytes pairs;
    for (int i = 0; i < 227; ++i)
        pairs.insert(pairs.end(), {0xF0, 0x00});
    pairs.insert(pairs.end(), {0x60, 0x00});
    Bytes flags(29, 0);
    flags[0] = 0x80;
    RomImage rom;
    rom.put(0x200000, make_block(4096, 52, 48, flags, pairs, {7}));
    Bytes &bytes = rom.bytes();
    const catalogue c =
        read_catalogue(bytes.data(), static_cast<uint32_t>(bytes.size()), kRomDefaultWheel);
    ASSERT_EQ(c.status, block_status::ok);
    ASSERT_EQ(c.blocks.size(), 1u);
    EXPECT_EQ(c.blocks[0].length, 49u);
    EXPECT_EQ(c.blocks[0].extent, 52u + 456u);
    EXPECT_EQ(c.blocks[0].room, 52u + 456u);
}

TEST(Catalogue, MarksCountOnlyOnTheStepAndInsideTheRange) {
    // Blocks before the range, between two steps, at the last offset looked
    // at or past it; 'M's that start no mark, on the step and off it, right
    // before a mark.
    const uint32_t inside = kRomScanStart + 0x4000;
    const struct {
        uint32_t last;  // where the last block goes
        bool found;
    } cases[] = {{kRomScanEnd, true}, {kRomScanEnd + 4, false}};
    for (const auto &c : cases) {
        RomImage rom;
        for (const uint32_t offset :
             {kRomScanStart - 4, kRomScanStart + 0x1001, kRomScanStart + 0x2002,
              kRomScanStart + 0x3003, inside, c.last})
            rom.put(offset, fill_block(static_cast<uint8_t>(offset)));
        rom.put_text(inside - 16, "MMMMMMMMMMMMMMMM").put_text(kRomScanStart + 0x5000, "MIOO");
        Bytes &bytes = rom.bytes();
        const catalogue found =
            read_catalogue(bytes.data(), static_cast<uint32_t>(bytes.size()), kRomDefaultWheel);
        ASSERT_EQ(found.status, block_status::ok);
        std::vector<uint32_t> offsets;
        for (const texture_block &b : found.blocks)
            offsets.push_back(b.offset);
        std::vector<uint32_t> expected = {inside};
        if (c.found)
            expected.push_back(c.last);
        EXPECT_EQ(offsets, expected) << std::hex << c.last;
    }
}

TEST(Catalogue, StopsAtAWrongSizeOrCorruptBlock) {
    for (const bool corrupt : {false, true}) {
        RomImage rom;
        rom.put(kRomScanStart, fill_block(1));
        const Bytes bad =
            corrupt ? make_block(4096, 20, 0x7FFFFFF0, {0x80}, {}, {}) : fill_block(1, 0x800);
        rom.put(0x200000, bad).put(0x300000, fill_block(2));
        Bytes &bytes = rom.bytes();
        const catalogue c =
            read_catalogue(bytes.data(), static_cast<uint32_t>(bytes.size()), kRomDefaultWheel);
        EXPECT_EQ(c.status, corrupt ? block_status::corrupt : block_status::wrong_size);
        EXPECT_EQ(c.blocks.size(), 1u);
        EXPECT_EQ(c.error_offset, 0x200000u);
        if (!corrupt) {
            EXPECT_EQ(c.error_raw_size, 0x800u);
        }
    }
}

TEST(Limits, ShortImagesAndFarWheelsAreRefused) {
    EXPECT_TRUE(check_rom_limits("r", kRomMinSize, kRomDefaultWheel));
    EXPECT_FALSE(check_rom_limits("r", kRomMinSize - 1, kRomDefaultWheel));
    EXPECT_TRUE(check_rom_limits("r", kRomMinSize, kRomMinSize - 128));
    EXPECT_FALSE(check_rom_limits("r", kRomMinSize, kRomMinSize - 127));
    EXPECT_FALSE(check_rom_limits("r", kRomMinSize, 0xFFFFFFFF));
}

}  // namespace

namespace {

using namespace rivtex::testing;
using namespace rivtex::rom;
using Bytes = std::vector<uint8_t>;

// The scan over marks read ahead on several threads must be the scan.
TEST(Catalogue, ThreadsGiveTheSameCatalogue) {
    const Bytes block = fill_block(5);
    Bytes flags(29, 0);
    flags[0] = 0x80;
    std::vector<RomImage> images(5);
    for (RomImage &rom : images) {
        for (uint32_t at = kRomScanStart; at < kRomScanEnd - 0x20000; at += 0x1B004)
            rom.put(at, fill_block(static_cast<uint8_t>(at >> 12)));
    }
    // A mark inside a block the scan steps over, and one right at its end.
    images[1].put(0x300000, literal_block(Bytes(4096, 1)));
    images[1].put(0x300100, {'M', 'I', 'O', '0'});
    images[1].put(0x300000 + ((20 + 4096 + 512) & ~3u) - 4, {'M', 'I', 'O', '0'});
    images[2].put(0x400000, fill_block(3, 0x800));                              // wrong size
    images[3].put(0x500000, make_block(4096, 20, 0x7FFFFFF0, {0x80}, {}, {}));  // corrupt
    // Marks where the range is cut into stretches, after an 'M' off the
    // grid, and at the range's last offset.
    for (uint32_t at = kRomScanStart + 0x10000; at < kRomScanStart + 0x90000; at += 0x20000)
        images[4].put(at - 4, fill_block(7));
    images[4].put(kRomScanStart + 0xA0000 - 1, {'M'}).put(kRomScanStart + 0xA0000, fill_block(8));
    images[4].put(kRomScanEnd, fill_block(9));
    for (RomImage &rom : images) {
        Bytes &bytes = rom.bytes();
        const auto size = static_cast<uint32_t>(bytes.size());
        std::vector<uint64_t> one_fp, many_fp;
        const catalogue one = read_catalogue(bytes.data(), size, kRomDefaultWheel, 1, &one_fp);
        const catalogue many = read_catalogue(bytes.data(), size, kRomDefaultWheel, 6, &many_fp);
        ASSERT_GT(one.blocks.size(), 10u);
        ASSERT_EQ(many.blocks.size(), one.blocks.size());
        for (size_t i = 0; i < one.blocks.size(); ++i) {
            EXPECT_EQ(many.blocks[i].offset, one.blocks[i].offset);
            EXPECT_EQ(many.blocks[i].length, one.blocks[i].length);
            EXPECT_EQ(many.blocks[i].extent, one.blocks[i].extent);
            EXPECT_EQ(many.blocks[i].room, one.blocks[i].room);
            EXPECT_EQ(many.blocks[i].palette_offset, one.blocks[i].palette_offset);
        }
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.error_offset, one.error_offset);
        EXPECT_EQ(many.error_raw_size, one.error_raw_size);
        EXPECT_EQ(many_fp, one_fp);
        EXPECT_EQ(one_fp.size(), one.blocks.size());
        // Blocks given as known, as they were read, change nothing.
        std::vector<known_block> known;
        for (size_t i = 0; i < one.blocks.size(); i += 2)
            known.push_back(
                {one.blocks[i].offset, one.blocks[i].length, one.blocks[i].extent, one_fp[i]});
        for (const unsigned workers : {1u, 6u}) {
            std::vector<uint64_t> known_fp;
            const catalogue again =
                read_catalogue(bytes.data(), size, kRomDefaultWheel, workers, &known_fp, &known);
            ASSERT_EQ(again.blocks.size(), one.blocks.size());
            for (size_t i = 0; i < one.blocks.size(); ++i)
                EXPECT_EQ(again.blocks[i].room, one.blocks[i].room);
            EXPECT_EQ(again.status, one.status);
            EXPECT_EQ(known_fp, one_fp);
        }
    }
}

}  // namespace
