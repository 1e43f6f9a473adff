/*
 * Checks the byte helpers, mostly through tables of inputs and expected results. The printing
 * helpers write to a temporary stream that captured reads back as a string, while the one bound to
 * standard output goes through gtest's own capture. The swapping tests compare whole buffers, so a
 * byte moved by mistake shows as well as one left in place.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Be16At, Cases) {
    struct Case {
        uint8_t high, low;
        int32_t expected;
    };
    // The rows sit on both sides of the sign change: 7F FF is the largest positive value and 80 00
    // the most negative.
    for (const Case &c : std::vector<Case>{{0x01, 0x02, 258},
                                           {0x7F, 0xFF, 32767},
                                           {0x80, 0x00, -32768},
                                           {0xFF, 0xFE, -2},
                                           {0xFF, 0xFF, -1},
                                           {0x00, 0x00, 0}}) {
        const uint8_t bytes[2] = {c.high, c.low};
        EXPECT_EQ(be16_at(bytes), c.expected) << int(c.high) << " " << int(c.low);
    }
}

TEST(IsPow2, Cases) {
    struct Case {
        uint32_t value;
        int32_t expected;
    };
    // 0 is the special case, since it has no bit set yet passes the bit trick alone. The rows at
    // 0x80000000 cover the top bit, which must count as unsigned.
    for (const Case &c : std::vector<Case>{{0, 0},
                                           {1, 1},
                                           {2, 1},
                                           {3, 0},
                                           {6, 0},
                                           {4096, 1},
                                           {4097, 0},
                                           {0x80000000u, 1},
                                           {0x80000001u, 0},
                                           {0xFFFFFFFFu, 0}}) {
        EXPECT_EQ(is_pow2(c.value), c.expected) << c.value;
    }
}

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// What writer puts on a temporary stream.
template <typename Writer>
std::string captured(Writer writer) {
    // The owner closes the stream on each way out, and closing a tmpfile also deletes it.
    std::unique_ptr<std::FILE, file_closer> file(std::tmpfile());
    if (!file) {
        // ADD_FAILURE records the failure and carries on, so the return below must follow; gtest's
        // fatal assertions can't be used in a function that returns a value.
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    writer(file.get());
    // A stream must be repositioned between writing and reading; this also puts the reader at the
    // first byte.
    std::rewind(file.get());
    std::string text;
    // c is an int so that EOF stays distinct from a byte of 0xFF.
    for (int c; (c = std::fgetc(file.get())) != EOF;)
        text += static_cast<char>(c);
    return text;
}

TEST(HexOutput, Cases) {
    struct Case {
        Bytes bytes;
        std::string dump, list;
    };
    // The dump ends each byte with a space, the last included, while the list puts its separator
    // only between bytes.
    for (const Case &c : std::vector<Case>{
             {{0x00, 0xAB, 0x7F}, "00 AB 7F ", "0x00, 0xAB, 0x7F"},
             {{0xFF}, "FF ", "0xFF"},
             {{0x0A, 0xCD}, "0A CD ", "0x0A, 0xCD"},
             {{}, "", ""},
         }) {
        const auto count = static_cast<int32_t>(c.bytes.size());
        EXPECT_EQ(captured([&](FILE *f) { hex_dump_to(f, c.bytes.data(), count); }), c.dump);
        EXPECT_EQ(captured([&](FILE *f) { hex_list_to(f, c.bytes.data(), count); }), c.list);
    }
    const uint8_t one = 0x12;
    EXPECT_EQ(captured([&](FILE *f) { hex_dump_to(f, &one, -1); }), "");
    EXPECT_EQ(captured([&](FILE *f) { hex_list_to(f, &one, 0); }), "");
}

TEST(HexOutput, DumpsToStandardOutput) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    ::testing::internal::CaptureStdout();
    hex_dump_stdout(bytes, 3);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "00 AB 7F ");
}

TEST(SwapBytePairs, SwapsWholePairsOnly) {
    struct Case {
        Bytes before, after;
    };
    for (const Case &c : std::vector<Case>{
             {{1, 2, 3, 4}, {2, 1, 4, 3}}, {{1, 2, 3}, {2, 1, 3}}, {{7}, {7}}, {{1, 2}, {2, 1}}}) {
        // Exactly sized, so the sanitizer sees any access past the count.
        auto buffer = std::make_unique<uint8_t[]>(c.before.size());
        std::copy(c.before.begin(), c.before.end(), buffer.get());
        swap_byte_pairs(buffer.get(), static_cast<int32_t>(c.before.size()));
        EXPECT_EQ(Bytes(buffer.get(), buffer.get() + c.before.size()), c.after);
    }

    // Bytes past the count stay, even when they would complete a pair.
    Bytes bytes = {1, 2, 3, 4, 5};
    swap_byte_pairs(bytes.data(), 3);
    EXPECT_EQ(bytes, (Bytes{2, 1, 3, 4, 5}));
    // Both calls run on the result of the swap above, so a pair swapped by either would break the
    // second comparison.
    swap_byte_pairs(bytes.data(), 0);
    swap_byte_pairs(bytes.data(), -4);
    EXPECT_EQ(bytes, (Bytes{2, 1, 3, 4, 5}));
}

}  // namespace
