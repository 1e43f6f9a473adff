/*
 * Checks the inflater at three levels: single calls on hand-built blocks, the file wrapper with
 * its result codes, and a randomized comparison with a plain reference loop. A call on memory
 * returns the byte count, or -1 for the byte-swapped form, -2 for no header and -3 for a corrupt
 * block; the file call returns 0 or a positive code. Destinations are filled with 0xEE, and
 * lengths are often preset, so that a stray write shows up as a changed value. Most block tests
 * start from one 25-byte sample whose raw size is 12.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/testing/mio0_samples.h"
#include "tests/support/rom_builder.h"
#include "tests/support/test_support.h"

namespace {

using rivtex::testing::fill_block;
using rivtex::testing::make_block;
using rivtex::testing::read_file;
using rivtex::testing::TempDir;
using rivtex::testing::write_file;
using Bytes = std::vector<uint8_t>;

// Header fields: raw size 12, pairs at 20, literals at 22. Flag bits 1110 mean three literals,
// then a pair. The pair 0x6002 has length 6 + 3 = 9 and distance 2 + 1 = 3, so it repeats "abc"
// three times from bytes it is itself producing, and 3 + 9 = 12.
const Bytes kAbcBlock = {0x4D, 0x49, 0x4F, 0x30, 0x00, 0x00, 0x00, 0x0C, 0x00,
                         0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x16, 0xE0, 0x00,
                         0x00, 0x00, 0x60, 0x02, 0x61, 0x62, 0x63};

// Inflates into a destination of exactly raw_size bytes plus a sentinel, from
// a block copy of exactly its size, so any over-read or over-write shows.
struct Inflated {
    int32_t result;
    uint32_t block_length;
    Bytes out;
};

Inflated inflate(const Bytes &block, uint32_t raw_size) {
    Bytes input(block);
    // block_length starts at a recognizable pattern, so the corrupt-block test can tell that a
    // refusal left it alone.
    Inflated r{0, 0xDEADBEEF, Bytes(raw_size + 1, 0xEE)};
    r.result = mio0_inflate(input.data(), static_cast<uint32_t>(input.size()), r.out.data(),
                            &r.block_length);
    return r;
}

struct GoodBlock {
    const char *name;
    Bytes block;
    Bytes expected;
    // 0 stands for the full size of the block, for rows where that is not written out by hand.
    uint32_t block_length;
};

TEST(Mio0Inflate, DecodesKnownBlocks) {
    // The arguments of make_block are raw size, pair offset, literal offset, flags, pairs and
    // literals. In the second row one literal and a pair of length 2 + 3 = 5 would give 6 bytes,
    // but output must stop at 5. In the third, 0xF000 gives 15 + 3 = 18 bytes, so 1 + 18 = 19.
    // Both use one literal, hence a block length of 22 + 1 = 23; with raw size 0 none is used and
    // the literal offset itself comes back.
    const GoodBlock cases[] = {
        {"self-overlapping copy", kAbcBlock,
         Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}, 25},
        {"raw size ends inside a pair", make_block(5, 20, 22, {0x80}, {0x20, 0x00}, {0x61}),
         Bytes(5, 0x61), 23},
        {"longest pair at distance 1", make_block(19, 20, 22, {0x80}, {0xF0, 0x00}, {0x00}),
         Bytes(19, 0x00), 23},
        {"raw size 0", make_block(0, 20, 0x1234, {}, {}, {}), Bytes{}, 0x1234},
        {"compact fill", fill_block(0x5A, 4096), Bytes(4096, 0x5A), 0},
    };
    for (const GoodBlock &c : cases) {
        SCOPED_TRACE(c.name);
        const Inflated r = inflate(c.block, static_cast<uint32_t>(c.expected.size()));
        ASSERT_EQ(r.result, static_cast<int32_t>(c.expected.size()));
        // The last byte is the sentinel and is checked separately, so it is left out of the
        // comparison.
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end() - 1), c.expected);
        EXPECT_EQ(r.out.back(), 0xEE) << "wrote past raw_size";
        EXPECT_EQ(r.block_length, c.block_length ? c.block_length : c.block.size());
    }
}

TEST(Mio0Inflate, BlockLengthMayBeNull) {
    Bytes out(12);
    EXPECT_EQ(mio0_inflate(kAbcBlock.data(), 25, out.data(), nullptr), 12);
}

TEST(Mio0Inflate, RefusesByteSwappedFormWithMessage) {
    Bytes block(kAbcBlock);
    // With 25 bytes this swaps twelve pairs and leaves the last byte in place, which is why only
    // 24 bytes are passed below.
    for (size_t i = 0; i + 1 < block.size(); i += 2)
        std::swap(block[i], block[i + 1]);
    Bytes out(16, 0xEE);
    uint32_t length = 7;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mio0_inflate(block.data(), 24, out.data(), &length), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Sorry, only big endian supported right now\n");
    EXPECT_EQ(out, Bytes(16, 0xEE));
    EXPECT_EQ(length, 7u);
}

TEST(Mio0Inflate, RefusesWhatIsNoBlock) {
    // These spell "MIO1" and "mio0": the digit and the letter case both have to match.
    const Bytes magics[] = {{0x4D, 0x49, 0x4F, 0x31}, {0x6D, 0x69, 0x6F, 0x30}};
    for (const Bytes &magic : magics) {
        Bytes block(kAbcBlock);
        std::copy(magic.begin(), magic.end(), block.begin());
        Bytes out(12, 0xEE);
        uint32_t length = 7;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mio0_inflate(block.data(), 25, out.data(), &length), -2);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(length, 7u);
        // A failed read must leave the caller's record as it was, so the first three fields still
        // add up to 1 + 2 + 3 = 6 and the last is still 4.
        mio0_params params = {1, 2, 3, 4};
        EXPECT_EQ(mio0_read_params(block.data(), &params), 0);
        EXPECT_EQ(params.raw_size + params.backref_offset + params.literal_offset, 6u);
        EXPECT_EQ(params.is_big_endian, 4);
    }
    // A real header in fewer than 16 held bytes is no header either.
    Bytes out(12);
    EXPECT_EQ(mio0_inflate(kAbcBlock.data(), 15, out.data(), nullptr), -2);
}

TEST(Mio0Inflate, RefusesCorruptBlocks) {
    struct Case {
        const char *name;
        Bytes block;
        // Size of the destination to provide, not always the size in the header: the last two rows
        // claim 2 GiB or so and get no room, since they must be refused before anything is
        // written.
        uint32_t raw_size;
    };
    // Some rows turn on a single byte. In "pair cut by the end" the pair starts at 21, the last
    // held byte, so its second half is absent. In "reference before the output" the pair 0x0001
    // asks for distance 2 when one byte exists. The offsets near 2^32 would wrap round to small
    // values if a position were added in 32 bits.
    const Case cases[] = {
        {"flag bytes run out", make_block(9, 20, 0, {0xFF}, {}, {}), 9},
        {"literal beyond the block", make_block(2, 20, 20, {0xC0}, {}, {0x61}), 2},
        {"literal offset far outside", make_block(1, 20, 0xFFFFFFF0, {0x80}, {}, {}), 1},
        {"pair cut by the end", make_block(5, 21, 20, {0x80}, {}, {0x61, 0x20}), 5},
        {"pair offset far outside", make_block(4, 0xFFFFFFFF, 20, {0x80}, {}, {0x61}), 4},
        {"reference before the output", make_block(4, 20, 22, {0x80}, {0x00, 0x01}, {0x61}), 4},
        {"reference with nothing produced", make_block(3, 20, 22, {0x00}, {0x00, 0x00}, {}), 3},
        {"size no block could reach", make_block(0x7FFFFFFF, 20, 22, {0x80}, {}, {0x61}), 0},
        {"size beyond the result's range", make_block(0x80000000, 20, 22, {0x80}, {}, {0x61}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Inflated r = inflate(c.block, c.raw_size);
        EXPECT_EQ(r.result, -3);
        EXPECT_EQ(r.block_length, 0xDEADBEEFu);
    }
}

TEST(Mio0Inflate, EveryTruncationIsRefusedWithoutOverread) {
    // The sample uses its last byte, the literal 'c' at index 24, so no shorter prefix can
    // succeed. Sizes 0 to 15 lack a full header and give -2; sizes 16 to 24 have one and give -3.
    for (size_t size = 0; size < kAbcBlock.size(); ++size) {
        SCOPED_TRACE(size);
        const Bytes cut(kAbcBlock.begin(), kAbcBlock.begin() + static_cast<std::ptrdiff_t>(size));
        Bytes out(12);
        const int32_t result =
            mio0_inflate(cut.data(), static_cast<uint32_t>(cut.size()), out.data(), nullptr);
        EXPECT_EQ(result, size < 16 ? -2 : -3);
    }
}

TEST(Mio0Params, ReadsBothFormsAndWritesTheBigEndianOne) {
    // The sample's header with the bytes of each 16-bit unit exchanged, so 00 0C becomes 0C 00.
    // Reading the parameters accepts this form and reports it through is_big_endian, although
    // inflating it is refused.
    const Bytes swapped = {0x49, 0x4D, 0x30, 0x4F, 0x00, 0x00, 0x0C, 0x00,
                           0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x16, 0x00};
    mio0_params params;
    ASSERT_EQ(mio0_read_params(swapped.data(), &params), 1);
    EXPECT_EQ(params.raw_size, 12u);
    EXPECT_EQ(params.backref_offset, 20u);
    EXPECT_EQ(params.literal_offset, 22u);
    EXPECT_EQ(params.is_big_endian, 0);

    ASSERT_EQ(mio0_read_params(kAbcBlock.data(), &params), 1);
    EXPECT_EQ(params.is_big_endian, 1);
    EXPECT_EQ(params.raw_size, 12u);

    // The 0xAA fill exposes any header byte left unwritten. The record says is_big_endian 0, yet
    // the bytes must come out big endian: the writer does not follow that field.
    Bytes header(16, 0xAA);
    const mio0_params record = {12, 20, 22, 0};
    mio0_write_header(header.data(), &record);
    EXPECT_EQ(header, Bytes(kAbcBlock.begin(), kAbcBlock.begin() + 16));
}

// GoogleTest builds a new fixture for each test, so no test sees another's paths. dir has to be
// declared before in and out, because their initializers call it and members are initialized in
// declaration order.
class Mio0InflateFile : public ::testing::Test {
  protected:
    TempDir dir;
    std::string in = dir.file("in.bin");
    std::string out = dir.file("out.bin");
    bool out_exists() const { return std::filesystem::exists(out); }
};

TEST_F(Mio0InflateFile, InflatesTheBlockAtAnOffset) {
    Bytes file(4, 'j');
    // The file is 4 + 25 + 4 = 33 bytes. The trailing bytes become part of the region read from
    // the offset, so this also shows that a block may be followed by other data.
    file.resize(4 + kAbcBlock.size() + 4, 't');
    std::copy(kAbcBlock.begin(), kAbcBlock.end(), file.begin() + 4);
    write_file(in, file);
    EXPECT_EQ(mio0_inflate_file(in.c_str(), 4, out.c_str()), 0);
    const Bytes inflated = read_file(out);
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), "abcabcabcabc");
}

TEST_F(Mio0InflateFile, RawSizeZeroWritesAnEmptyFile) {
    write_file(in, make_block(0, 20, 20, {}, {}, {}));
    EXPECT_EQ(mio0_inflate_file(in.c_str(), 0, out.c_str()), 0);
    EXPECT_TRUE(read_file(out).empty());
}

TEST_F(Mio0InflateFile, ResultCodesLeaveNoOutput) {
    Bytes forged = make_block(0xFFFFFFFF, 20, 22, {0x80}, {}, {0x61});
    Bytes corrupt = make_block(4, 20, 22, {0x80}, {0x00, 0x01}, {0x61});
    Bytes swapped = {0x49, 0x4D, 0x30, 0x4F, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0};
    struct Case {
        const char *name;
        Bytes contents;
        uint32_t offset;
        int32_t code;
    };
    // The sample has 25 bytes. Offset 1 leaves 24, enough for a header but with the wrong magic;
    // offset 10 leaves 15, one too few; offset 25 leaves none, which is still "not a block"; only
    // 26 lies outside the file and gives 2. The swapped row passes the header check and is turned
    // down by the inflater, whose -1 also becomes 3.
    const Case cases[] = {
        {"no header at the offset", kAbcBlock, 1, 3},
        {"region shorter than a header", kAbcBlock, 10, 3},
        {"offset at the end", kAbcBlock, 25, 3},
        {"offset beyond the end", kAbcBlock, 26, 2},
        {"corrupt block", corrupt, 0, 3},
        {"forged raw size", forged, 0, 3},
        {"byte-swapped block", swapped, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(in, c.contents);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mio0_inflate_file(in.c_str(), c.offset, out.c_str()), c.code);
        ::testing::internal::GetCapturedStderr();
        // All rows share one output path, so a file left by any of them would make the later rows
        // fail too.
        EXPECT_FALSE(out_exists());
    }
    EXPECT_EQ(mio0_inflate_file(dir.file("missing").c_str(), 0, out.c_str()), 1);
    write_file(in, kAbcBlock);
    EXPECT_EQ(mio0_inflate_file(in.c_str(), 0, dir.file("no/such/dir").c_str()), 4);
}

TEST_F(Mio0InflateFile, ExistingOutputIsReplaced) {
    // The old file is longer than the 12 new bytes, so leftover data at its end would show in the
    // size.
    write_file(out, Bytes(100, 'x'));
    write_file(in, kAbcBlock);
    ASSERT_EQ(mio0_inflate_file(in.c_str(), 0, out.c_str()), 0);
    EXPECT_EQ(read_file(out).size(), 12u);
}

TEST_F(Mio0InflateFile, FullDeviceIsAShortWrite) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    write_file(in, kAbcBlock);
    // On Linux this device opens for writing but reports no space when data reaches it, which
    // separates code 5 from code 4, where the output cannot be opened.
    EXPECT_EQ(mio0_inflate_file(in.c_str(), 0, "/dev/full"), 5);
}

// The same block with its literal area moved in front of its pairs: areas in
// either order are valid, and a cut then falls among the pairs.
Bytes literals_first(const Bytes &block) {
    mio0_params params;
    mio0_read_params(block.data(), &params);
    const auto at = [&](uint32_t offset) { return block.begin() + offset; };
    Bytes moved(at(0), at(params.backref_offset));
    moved.insert(moved.end(), at(params.literal_offset), block.end());
    moved.insert(moved.end(), at(params.backref_offset), at(params.literal_offset));
    const mio0_params swapped = {
        params.raw_size,
        static_cast<uint32_t>(params.backref_offset + block.size() - params.literal_offset),
        params.backref_offset, 1};
    mio0_write_header(moved.data(), &swapped);
    return moved;
}

// The inflater against the plain byte-at-a-time loop, on blocks that use
// every copy distance, end at every point of a group of eight tokens, and on
// damaged and cut copies of them: the same result, and on success the same
// bytes and block length. Each block is held in a buffer of exactly the size
// passed, and nothing may be written past raw_size.
TEST(Mio0Inflate, AgreesWithThePlainLoopOnSoundAndDamagedBlocks) {
    namespace samples = rivtex::mio0_samples;
    std::vector<Bytes> inputs = {samples::sprites(2, 3), samples::long_runs(5000, 4),
                                 samples::random_bytes(3000, 5), samples::random_bytes(3000, 6, 3)};
    // Periods 1 to 40 give inputs of 607 to 880 bytes, long enough for each pattern to repeat many
    // times.
    for (size_t period = 1; period <= 40; ++period) {
        inputs.push_back(
            samples::periodic(600 + period * 7, period, static_cast<uint32_t>(period)));
    }
    for (size_t n = 300; n < 450; ++n)
        inputs.push_back(samples::periodic(n, 17, 7));
    for (size_t n = 60; n < 200; ++n)
        inputs.push_back(samples::random_bytes(n, 8));
    // The fixed seed gives the same damage on every run, so the trial named in a failure can be
    // repeated.
    std::mt19937 engine(12);
    for (const Bytes &input : inputs) {
        Bytes canonical(MIO0_MAX_BLOCK_SIZE(input.size()));
        canonical.resize(static_cast<size_t>(
            mio0_compress(input.data(), static_cast<int32_t>(input.size()), canonical.data())));
        const Bytes layouts[] = {canonical, literals_first(canonical)};
        // Even trials use the canonical layout and odd ones the moved layout. Trials 0 and 1 stay
        // undamaged and must give back the input; the other 38 may be altered.
        for (int trial = 0; trial < 40; ++trial) {
            Bytes block(layouts[trial % 2]);
            if (trial > 1) {
                for (int k = static_cast<int>(engine() % 3); k > 0; --k) {
                    // Damage starts after the 16 header bytes, so the magic survives and the
                    // parameters can still be read below.
                    block[16 + engine() % (block.size() - 16)] = static_cast<uint8_t>(engine());
                }
                // At least the header is kept: a block of 100 bytes loses 0 to 84, leaving 16 or
                // more.
                if (engine() % 2 == 0)
                    block.resize(block.size() - engine() % (block.size() - 15));
                mio0_params header;
                mio0_read_params(block.data(), &header);
                if (engine() % 3 == 0) {
                    // A raw size that ends the output early, or asks for more.
                    const uint32_t change = engine() % 80;
                    // The sizes are unsigned, so a subtraction below zero would wrap to a huge
                    // value; a raw size of 60 less 79 becomes 0 instead.
                    header.raw_size = engine() % 2               ? header.raw_size + change
                                      : header.raw_size > change ? header.raw_size - change
                                                                 : 0;
                    mio0_write_header(block.data(), &header);
                }
            }
            const uint32_t held = static_cast<uint32_t>(block.size());
            mio0_params params;
            ASSERT_EQ(mio0_read_params(block.data(), &params), 1);
            // Two bytes of pair yield at most 18, or nine per held byte, and a literal area laid
            // over the pairs can add one more. A raw size above ten times the held size is
            // therefore out of reach, and the test relies on both inflaters refusing it before
            // they write.
            const size_t room = params.raw_size <= 10 * size_t{held} ? params.raw_size : 0;
            Bytes fast(room + 1, 0xEE);
            Bytes plain(room + 1, 0xEE);
            uint32_t fast_length = 0;
            uint32_t plain_length = 0;
            const int32_t fast_result = mio0_inflate(block.data(), held, fast.data(), &fast_length);
            const int32_t plain_result =
                rivtex::mio0_reference::inflate(block.data(), held, plain.data(), &plain_length);
            SCOPED_TRACE(::testing::Message() << input.size() << " bytes, trial " << trial);
            ASSERT_EQ(fast_result, plain_result);
            EXPECT_EQ(fast.back(), 0xEE) << "wrote past raw_size";
            if (trial <= 1) {
                EXPECT_EQ(Bytes(fast.begin(), fast.end() - 1), input);
            }
            // Output is compared only on success, as the two may have written different amounts
            // before giving up. The comparison includes the sentinel, so it covers the plain
            // loop's as well.
            if (fast_result >= 0) {
                EXPECT_EQ(fast, plain);
                EXPECT_EQ(fast_length, plain_length);
            }
        }
    }
}

}  // namespace
