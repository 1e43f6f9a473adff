#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/testing/mio0_samples.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/test_support.h"

namespace {

namespace samples = rivtex::mio0_samples;
namespace reference = rivtex::mio0_reference;
using Bytes = std::vector<uint8_t>;

uint32_t read_be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Packs into a destination of exactly the promised bound, with a guard byte
// after it.
Bytes pack(int32_t (*compressor)(const uint8_t *, int32_t, uint8_t *), const Bytes &input) {
    const size_t bound = MIO0_MAX_BLOCK_SIZE(input.size());
    Bytes dest(bound + 1, 0xEE);
    const int32_t length =
        compressor(input.data(), static_cast<int32_t>(input.size()), dest.data());
    EXPECT_GE(length, 0);
    EXPECT_LE(static_cast<size_t>(length), bound);
    EXPECT_EQ(dest[bound], 0xEE) << "wrote past MIO0_MAX_BLOCK_SIZE";
    dest.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return dest;
}

// The smallest block inflates back, reports its own length, lays its areas
// out as the greedy block does and is never longer than it; returns it.
Bytes smallest_checked(const Bytes &input) {
    const Bytes block = pack(mio0_compress_smallest, input);
    const Bytes greedy = pack(mio0_compress, input);
    EXPECT_LE(block.size(), greedy.size());
    if (block.size() < 20)
        return block;
    Bytes out(input.size() + 1, 0xEE);
    uint32_t block_length = 0;
    EXPECT_EQ(
        mio0_inflate(block.data(), static_cast<uint32_t>(block.size()), out.data(), &block_length),
        static_cast<int32_t>(input.size()));
    EXPECT_EQ(block_length, block.size());
    EXPECT_EQ(out.back(), 0xEE);
    out.pop_back();
    EXPECT_TRUE(out == input) << "does not inflate back";
    // The greedy block's layout: the flags of T = P + L tokens, their unused
    // bits and 2 to 5 bytes of padding zero, then the pairs and literals.
    const size_t backref = read_be32(block.data() + 8), literals = read_be32(block.data() + 12);
    const size_t tokens = (literals - backref) / 2 + (block.size() - literals);
    const size_t flag_bytes = (tokens + 7) / 8;
    EXPECT_EQ(backref, (flag_bytes + 21) / 4 * 4);
    if (tokens % 8 != 0) {
        EXPECT_EQ(block[16 + tokens / 8] & (0xFF >> (tokens % 8)), 0);
    }
    for (size_t i = 16 + flag_bytes; i < backref; ++i)
        EXPECT_EQ(block[i], 0) << "padding byte " << i;
    return block;
}

TEST(Mio0CompressSmallest, KnownBlocks) {
    struct Case {
        const char *name;
        Bytes input;
        size_t greedy, smallest;
    };
    const Case cases[] = {
        {"empty input", {}, 20, 20},
        {"one byte", {0x41}, 21, 21},
        // The greedy pair at 4 (three bytes, from 0) leaves two literals; a
        // literal first lets one pair at distance 1 reach the end.
        {"a literal first lets a pair reach the end", {0, 0, 0, 1, 0, 0, 0, 0, 0}, 28, 27},
        // The same 18 bytes of pairs and literals in 16 tokens instead of
        // 17: no second word of flags.
        {"fewer tokens save a word of flags",
         {3, 2, 0, 0, 4, 5, 2, 4, 1, 1, 2, 3, 2, 0, 0, 0, 0, 2, 2, 2},
         42,
         38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(mio0_compress, c.input).size(), c.greedy);
        EXPECT_EQ(smallest_checked(c.input).size(), c.smallest);
    }
}

TEST(Mio0CompressSmallest, EveryShortInputOfTwoSymbolsAgainstEveryParse) {
    for (uint32_t n = 0; n <= 13; ++n) {
        for (uint32_t bits = 0; bits < (1u << n); ++bits) {
            Bytes input(n);
            for (uint32_t i = 0; i < n; ++i)
                input[i] = (bits >> i) & 1;
            SCOPED_TRACE(::testing::Message() << n << " bytes, pattern " << bits);
            ASSERT_EQ(smallest_checked(input).size(),
                      reference::smallest_block_length(input.data(), n));
        }
    }
}

TEST(Mio0CompressSmallest, ShortInputsAcrossTheSecondFlagWordAgainstEveryParse) {
    // 17 or more tokens need a second word of flags and padding: inputs of
    // 14 to 40 bytes over small alphabets put the best parse on either side.
    std::mt19937 engine(5);
    for (int i = 0; i < 3000; ++i) {
        const size_t n = 14 + engine() % 27;
        const uint32_t alphabet = 2 + engine() % 14;
        Bytes input(n);
        for (uint8_t &byte : input)
            byte = static_cast<uint8_t>(engine() % alphabet);
        SCOPED_TRACE(::testing::Message() << "case " << i);
        const size_t smallest = smallest_checked(input).size();
        ASSERT_EQ(smallest, reference::smallest_block_length(input.data(), n));
        ASSERT_EQ(smallest, reference::smallest_block_length_by_count(input.data(), n));
    }
}

TEST(Mio0CompressSmallest, LongerInputsAgainstTheBestParseOfEveryTokenCount) {
    for (uint32_t seed = 0; seed < 60; ++seed) {
        const Bytes input = samples::structured(40 + seed * 7, seed);
        SCOPED_TRACE(seed);
        ASSERT_EQ(smallest_checked(input).size(),
                  reference::smallest_block_length_by_count(input.data(), input.size()));
    }
}

TEST(Mio0CompressSmallest, EveryKindOfInputInflatesBackAndIsNoLonger) {
    struct Case {
        std::string name;
        Bytes input;
    };
    const Case cases[] = {
        {"sprites", samples::sprites(3, 1)},
        {"random", samples::random_bytes(9000, 2)},
        {"four symbols", samples::random_bytes(7000, 4, 4)},
        {"long runs", samples::long_runs(12000, 6)},
        {"one run longer than the window", Bytes(9000, 0x5A)},
        {"period 4097", samples::periodic(10000, 4097, 8)},
        {"structured", samples::structured(9000, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        smallest_checked(c.input);
        const Bytes again = pack(mio0_compress_smallest, c.input);
        EXPECT_TRUE(again == pack(mio0_compress_smallest, c.input)) << "not a fixed function";
    }
}

// The parse drops the states that cannot lead to a cheapest block and keeps
// its costs in narrow lanes: its blocks must be the plain parse's, byte for
// byte, ties between equal lengths resolved the same way.
TEST(Mio0CompressSmallest, SameBytesAsThePlainParse) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", {7}},
        {"sprites", samples::sprites(4, 11)},
        {"random", samples::random_bytes(5000, 12)},
        {"long runs", samples::long_runs(9000, 13)},
        {"one run longer than the window", Bytes(9000, 0x5A)},
        {"period 4097", samples::periodic(10000, 4097, 14)},
    };
    for (uint32_t seed = 0; seed < 40; ++seed) {
        const std::string name = "seed " + std::to_string(seed);
        inputs.emplace_back("structured " + name, samples::structured(50 + seed * 97, seed));
        inputs.emplace_back("two symbols " + name, samples::random_bytes(seed * 53, seed, 2));
        inputs.emplace_back("four symbols " + name, samples::random_bytes(700 + seed, seed, 4));
        inputs.emplace_back("periodic " + name, samples::periodic(900, 1 + seed % 20, seed));
    }
    rivtex::sample::rom_image image;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom({}, &image, &error)) << error;
    for (const rivtex::sample::placed_block &block : image.blocks)
        inputs.emplace_back("sample texture", block.indices);
    for (const auto &entry : std::filesystem::directory_iterator(MIO0_COMPRESS_CORPUS))
        inputs.emplace_back(entry.path().string(),
                            rivtex::testing::read_file(entry.path().string()));
    for (const auto &[name, input] : inputs) {
        SCOPED_TRACE(name);
        const Bytes plain = pack(reference::compress_smallest, input);
        ASSERT_FALSE(plain.empty());
        ASSERT_TRUE(pack(mio0_compress_smallest, input) == plain);
    }
}

}  // namespace
