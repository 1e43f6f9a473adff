/*
 * Holds mio0_compress to an exhaustive reference search byte for byte, and to mio0_inflate giving
 * the input back. Most inputs pass through a guarded compress helper into expect_exact_round_trip,
 * and the window test also decodes blocks into tokens to see which pair was taken. The last tests
 * put a table of both compressors through negative lengths, reused per-thread memory and failed
 * allocation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/testing/mio0_samples.h"
#include "tests/support/test_support.h"

namespace {

namespace samples = rivtex::mio0_samples;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Compresses into a destination of exactly the promised bound, prefilled so
// that unwritten padding shows, with a guard byte after it.
Bytes compress(const Bytes &input) {
    const int32_t n = static_cast<int32_t>(input.size());
    const size_t bound = MIO0_MAX_BLOCK_SIZE(input.size());
    Bytes dest(bound + 1, 0xEE);
    const int32_t length = mio0_compress(input.data(), n, dest.data());
    EXPECT_GE(length, 0);
    EXPECT_LE(static_cast<size_t>(length), bound);
    EXPECT_EQ(dest[bound], 0xEE) << "wrote past MIO0_MAX_BLOCK_SIZE";
    // A negative length becomes an empty block, since cast to size_t it would ask for an enormous
    // vector. No successful block is empty: even empty input gives 20 bytes.
    dest.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return dest;
}

// The block equals the exhaustive search's and inflates back to the input,
// with the compressor's length as the block length.
void expect_exact_round_trip(const Bytes &input) {
    const Bytes block = compress(input);
    const Bytes expected = rivtex::mio0_reference::compress(input.data(), input.size());
    ASSERT_EQ(block, expected) << "differs from the exhaustive search";
    Bytes out(input.size() + 1, 0xEE);
    uint32_t block_length = 0;
    ASSERT_EQ(
        mio0_inflate(block.data(), static_cast<uint32_t>(block.size()), out.data(), &block_length),
        static_cast<int32_t>(input.size()));
    EXPECT_EQ(block_length, block.size());
    EXPECT_EQ(out.back(), 0xEE);
    out.pop_back();
    EXPECT_EQ(out, input);
}

// One decoded step of a block, comparable as a whole. A distance is at most 4096 and so never
// reaches bit 16, where the length starts.
struct Token {
    bool literal;
    uint32_t value;  // the byte, or length << 16 | distance
    bool operator==(const Token &) const = default;
};
Token lit(uint8_t byte) {
    return {true, byte};
}
Token ref(uint32_t length, uint32_t distance) {
    return {false, length << 16 | distance};
}

// The block's tokens, read the way the format defines them.
std::vector<Token> tokens_of(const Bytes &block) {
    mio0_params params;
    EXPECT_EQ(mio0_read_params(block.data(), &params), 1);
    std::vector<Token> tokens;
    size_t pair = params.backref_offset;
    size_t literal = params.literal_offset;
    // The raw size ends the walk, because unused zero bits in the last flag byte would otherwise
    // read as pairs. Flags run from the high bit down: k = 9 tests bit 0x40 of byte 17.
    for (size_t out = 0, k = 0; out < params.raw_size; ++k) {
        if (block[16 + k / 8] & (0x80 >> (k % 8))) {
            tokens.push_back(lit(block[literal++]));
            ++out;
        } else {
            // The top four bits hold the length less 3, the other twelve the distance less 1:
            // bytes 0x60 0x02 give length 6 + 3 = 9 and distance 2 + 1 = 3.
            const uint32_t length = (block[pair] >> 4) + 3u;
            tokens.push_back(ref(length, ((block[pair] & 0x0Fu) << 8 | block[pair + 1]) + 1));
            pair += 2;
            out += length;
        }
    }
    return tokens;
}

TEST(Mio0Compress, WritesTheKnownBlocks) {
    struct Case {
        const char *name;
        Bytes input;
        Bytes block;
    };
    const Bytes header = text("MIO0");
    // After the magic come the raw size, pair offset and literal offset, big-endian, then flags,
    // padding, pairs and literals. For 20 zero bytes, flags 0xA0 (1010 0000) mean literal, pair,
    // literal: 1 + 18 + 1 = 20, as a pair stops at 18 bytes. In abcZabcYabc the last abc could
    // copy from distance 4 or 8, and the pair 0, 7 records 8.
    const Case cases[] = {
        {"empty input",
         {},
         concat({header, {0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0}})},
        {"one byte",
         {0x41},
         concat({header, {0, 0, 0, 1, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0x80, 0, 0, 0, 0x41}})},
        {"three equal bytes stay literals",
         {0x41, 0x41, 0x41},
         concat({header,
                 {0, 0, 0, 3, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0xE0, 0, 0, 0, 0x41, 0x41, 0x41}})},
        {"four equal bytes: a pair at distance 1",
         {0x41, 0x41, 0x41, 0x41},
         concat({header, {0, 0, 0, 4, 0, 0, 0, 0x14, 0, 0, 0, 0x16, 0x80, 0, 0, 0, 0, 0, 0x41}})},
        {"abcabcabcabc", text("abcabcabcabc"),
         concat({header,
                 {0, 0, 0, 0x0C, 0, 0, 0, 0x14, 0, 0, 0, 0x16, 0xE0, 0, 0, 0, 0x60, 0x02},
                 text("abc")})},
        {"20 zero bytes", Bytes(20, 0),
         concat({header,
                 {0, 0, 0, 0x14, 0, 0, 0, 0x14, 0, 0, 0, 0x16, 0xA0, 0, 0, 0, 0xF0, 0, 0, 0}})},
        {"the farthest of equal matches", text("abcZabcYabc"),
         concat({header,
                 {0, 0, 0, 0x0B, 0, 0, 0, 0x14, 0, 0, 0, 0x18, 0xF4, 0, 0, 0, 0, 3, 0, 7},
                 text("abcZY")})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compress(c.input), c.block);
        EXPECT_EQ(rivtex::mio0_reference::compress(c.input.data(), c.input.size()), c.block);
        EXPECT_EQ(rivtex::mio0_reference::compress(c.input.data(), c.input.size(), true), c.block);
        expect_exact_round_trip(c.input);
    }
}

TEST(Mio0Compress, LiteralOnlyBlocksFollowTheCanonicalLayout) {
    // Random bytes over the whole alphabet repeat no three bytes at these sizes.
    for (size_t n : {2u, 7u, 8u, 9u, 23u, 24u, 25u, 40u, 100u}) {
        SCOPED_TRACE(n);
        const Bytes input = samples::random_bytes(n, static_cast<uint32_t>(n));
        const Bytes block = compress(input);
        const size_t flags = (n + 7) / 8;
        // With no pairs, the literals follow the padded flags directly. For n = 23, 3 flag bytes
        // give (3 + 21) / 4 * 4 = 24, which leaves 5 bytes of padding; for n = 25, 4 flag bytes
        // also give 24 and leave 4.
        ASSERT_EQ(block.size(), (flags + 21) / 4 * 4 + n);
        for (size_t i = 16; i < 16 + flags; ++i) {
            // Only a partly filled last byte differs from 0xFF: n = 9 shifts 0xFF left by 7, and
            // narrowing to eight bits leaves 0x80.
            const uint8_t used = i + 1 < 16 + flags || n % 8 == 0 ? 0xFF : 0xFF << (8 - n % 8);
            EXPECT_EQ(block[i], used) << "flag byte " << i;
        }
        for (size_t i = 16 + flags; i < block.size() - n; ++i)
            EXPECT_EQ(block[i], 0) << i;
        EXPECT_EQ(Bytes(block.end() - static_cast<std::ptrdiff_t>(n), block.end()), input);
    }
}

TEST(Mio0Compress, WindowReachesExactly4096BytesBack) {
    // Filler bytes 0 to 63 never equal X, Y or Z.
    for (size_t gap : {4093u, 4094u}) {
        SCOPED_TRACE(gap);
        // The second XYZ starts at 3 + gap. A gap of 4093 puts it 4096 bytes after the first, the
        // most a twelve-bit distance can express; 4094 makes that 4097, so the three bytes must
        // stay literals.
        const Bytes input = concat({text("XYZ"), samples::random_bytes(gap, 7, 64), text("XYZ")});
        const std::vector<Token> tokens = tokens_of(compress(input));
        ASSERT_GE(tokens.size(), 3u);
        const std::vector<Token> tail(tokens.end() - 3, tokens.end());
        if (gap == 4093) {
            EXPECT_EQ(tail.back(), ref(3, 4096));
        } else {
            EXPECT_EQ(tail, (std::vector<Token>{lit('X'), lit('Y'), lit('Z')}));
        }
        expect_exact_round_trip(input);
    }
}

TEST(Mio0Compress, MatchesTheExhaustiveSearchOnEveryKindOfInput) {
    struct Case {
        std::string name;
        Bytes input;
    };
    std::vector<Case> cases = {
        {"sprites", samples::sprites(3, 1)},
        {"random", samples::random_bytes(9000, 2)},
        {"two symbols", samples::random_bytes(7000, 3, 2)},
        {"three symbols", samples::random_bytes(7000, 4, 3)},
        {"sixteen symbols", samples::random_bytes(7000, 5, 16)},
        {"long runs", samples::long_runs(12000, 6)},
        {"one run longer than the window", Bytes(9000, 0x5A)},
        {"run, then a byte, then the run again", concat({Bytes(5000, 1), {2}, Bytes(5000, 1)})},
    };
    // The periods sit on both sides of two limits: 18, the longest pair, and 4096, the farthest
    // distance. At 4097 the previous copy of each byte lies just out of reach.
    for (size_t period : {2u, 3u, 5u, 17u, 18u, 19u, 64u, 4095u, 4096u, 4097u}) {
        cases.push_back({"period " + std::to_string(period), samples::periodic(10000, period, 8)});
    }
    // Runs of one byte cut at every length near the cap, then bytes that
    // sometimes continue as an earlier run did: the cases where a run's end
    // decides the match.
    Bytes run_ends;
    std::mt19937 engine(9);
    while (run_ends.size() < 8000) {
        run_ends.insert(run_ends.end(), 1 + engine() % 24, 'a');
        for (uint32_t i = engine() % 4; i > 0; --i)
            run_ends.push_back("abc"[engine() % 3]);
    }
    cases.push_back({"runs ending everywhere", run_ends});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_exact_round_trip(c.input);
    }
}

TEST(Mio0Compress, MatchesTheExhaustiveSearchOnStructuredInputs) {
    for (uint32_t seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        // Sizes go from 3000 to 7853: the first six fit inside the 4096-byte window, the rest make
        // it slide.
        expect_exact_round_trip(samples::structured(3000 + seed * 211, seed));
    }
}

TEST(Mio0Compress, EveryShortInputOfTwoSymbols) {
    // All inputs of up to 12 bytes over {0, 1}: every small tie and cap.
    for (uint32_t n = 0; n <= 12; ++n) {
        // Each pattern comes up once, bit i becoming byte i: for n = 3, bits = 5 is the input 1,
        // 0, 1. For n = 0 the single pass covers empty input.
        for (uint32_t bits = 0; bits < (1u << n); ++bits) {
            Bytes input(n);
            for (uint32_t i = 0; i < n; ++i)
                input[i] = (bits >> i) & 1;
            SCOPED_TRACE(::testing::Message() << n << " bytes, pattern " << bits);
            expect_exact_round_trip(input);
            // A failed ASSERT returns only from the helper, so without this test the loops would
            // run on through the rest of the 8191 inputs.
            if (HasFatalFailure())
                return;
        }
    }
}

// Both compressors share their refusals.
constexpr struct {
    const char *name;
    int32_t (*compress)(const uint8_t *, int32_t, uint8_t *);
} kCompressors[] = {{"mio0_compress", mio0_compress},
                    {"mio0_compress_smallest", mio0_compress_smallest}};

TEST(Mio0Compress, NegativeLengthWritesNothing) {
    const Bytes input(8, 1);
    for (const auto &c : kCompressors) {
        SCOPED_TRACE(c.name);
        Bytes dest(64, 0xEE);
        EXPECT_EQ(c.compress(input.data(), -1, dest.data()), -1);
        EXPECT_EQ(c.compress(input.data(), INT32_MIN, dest.data()), -1);
        EXPECT_EQ(dest, Bytes(64, 0xEE));
    }
}

// Each thread keeps its packers' working memory from one call to the next
// (the larger inputs here get memory of their own): nothing a call left
// there may show in the next block.
TEST(Mio0Compress, BlocksDoNotDependOnWhatTheThreadPackedBefore) {
    std::mt19937 random(11);
    const auto noise = [&random](size_t size, unsigned span) {
        Bytes bytes(size);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(random() % span);
        return bytes;
    };
    // Braces evaluate left to right, so the shared engine fills the inputs the same way on each
    // run. Short inputs follow longer ones, whose leftovers they could meet.
    const std::vector<Bytes> inputs = {noise(4096, 256),  noise(50000, 3), noise(4096, 2),
                                       noise(400000, 16), noise(100, 256), noise(4096, 7)};
    const auto pack = [](const auto &c, const Bytes &input) {
        Bytes block(MIO0_MAX_BLOCK_SIZE(input.size()));
        const int32_t length =
            c.compress(input.data(), static_cast<int32_t>(input.size()), block.data());
        block.resize(length < 0 ? 0 : static_cast<size_t>(length));
        return block;
    };
    for (const auto &c : kCompressors) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> alone;
        // A new thread starts with fresh thread-local storage, so no earlier call can influence
        // these blocks. Joining at once keeps the captured references valid and the results in
        // input order.
        for (const Bytes &input : inputs)
            std::jthread([&] { alone.push_back(pack(c, input)); }).join();
        std::jthread([&] {
            for (size_t k = 0; k < inputs.size(); ++k) {
                // An empty block stands for a failure; without this line, two failures would
                // compare as equal.
                ASSERT_FALSE(alone[k].empty());
                EXPECT_EQ(pack(c, inputs[k]), alone[k]) << "input " << k;
            }
        }).join();
    }
}

TEST(Mio0CompressDeathTest, WorkingMemoryFailureGivesMinusOne) {
#ifdef RIVTEX_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    if (rivtex::testing::kOnWindows)
        GTEST_SKIP() << rivtex::testing::kNoMemoryLimit;
    // The working memory for INT32_MAX bytes cannot be had, so the input is
    // never read.
    const Bytes input(16, 0);
    for (const auto &c : kCompressors) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the address-space limit doesn't reach the
        // other tests. The child exits with 0 only if the result is -1 and dest still holds its
        // 0xEE bytes.
        EXPECT_EXIT(
            {
                rivtex::testing::limit_address_space_to_1gib();
                Bytes dest(64, 0xEE);
                const int32_t result = c.compress(input.data(), INT32_MAX, dest.data());
                std::_Exit(result == -1 && dest == Bytes(64, 0xEE) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^Error allocating [0-9]+ bytes\n$");
    }
#endif
}

}  // namespace
