// BPS patches: round trips, hand-made patches one rule at a time, and the
// size of the patch for a recolour.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "patch/patch.h"
#include "rom/testing/sample_rom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a call to bps_apply gave, with the output copied so that the malloc'd buffer can be freed
// at once.
struct applied {
    bps_result result;
    Bytes target;
};

applied apply_patch(const Bytes &source, const Bytes &patch) {
    uint8_t *out = nullptr;
    // Starts away from 0, so the check below shows that a failing call really clears it.
    size_t size = 12345;
    const bps_result result =
        bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size);
    // Chosen by the pointer and not by the result, so that output left behind by a failure would
    // still be copied and freed.
    applied a{result, out ? Bytes(out, out + size) : Bytes()};
    if (result != BPS_OK) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    std::free(out);
    return a;
}

// A failure is recorded without stopping the test, and the null and 0 it leaves then make an empty
// patch.
Bytes create(const Bytes &source, const Bytes &target) {
    uint8_t *out = nullptr;
    size_t size = 0;
    EXPECT_EQ(bps_create(source.data(), source.size(), target.data(), target.size(), &out, &size),
              BPS_OK);
    Bytes patch(out, out + size);
    std::free(out);
    return patch;
}

// The format's numbers, written here apart from the library's writer.
Bytes number(uint64_t value) {
    Bytes out;
    for (;;) {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(low | 0x80);
            return out;
        }
        out.push_back(low);
        // The reader adds one unit of the next place for each continued byte, so it is taken off
        // here: 128 becomes 0x00 0x80.
        --value;
    }
}

// One call to zlib is enough, as the buffers passed here are small enough for uInt.
uint32_t crc_of(const Bytes &bytes) {
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Lowest byte first, the order in which the footer is read.
void put_le32(Bytes *out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// The left side is taken by value, so appending changes a copy and patches can be spelled as a
// chain of pieces.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// "BPS1", the sizes, no metadata, the action bytes, and the three CRC32s.
Bytes make_patch(uint64_t source_size, uint64_t target_size, const Bytes &actions,
                 uint32_t source_crc, uint32_t target_crc) {
    Bytes p = text("BPS1") + number(source_size) + number(target_size) + number(0) + actions;
    put_le32(&p, source_crc);
    put_le32(&p, target_crc);
    // The argument is computed before the four bytes are appended, so the patch's CRC32 covers
    // everything ahead of itself.
    put_le32(&p, crc_of(p));
    return p;
}

// Takes the sizes and CRC32s from the real buffers. The actions are not compared with target here,
// so ones that make other bytes of the same length show up as BPS_BAD_TARGET.
Bytes make_patch(const Bytes &source, const Bytes &target, const Bytes &actions) {
    return make_patch(source.size(), target.size(), actions, crc_of(source), crc_of(target));
}

// act(1, 3) is number(2 << 2 | 1), which is 9, the single byte 0x89. length must be at least 1, or
// the subtraction wraps.
Bytes act(int kind, uint64_t length) {
    return number((length - 1) << 2 | kind);
}

// The sign goes in the low bit: step(5) is number(10), step(-6) is number(13).
Bytes step(int64_t d) {
    return number(d < 0 ? uint64_t(-d) << 1 | 1 : uint64_t(d) << 1);
}

// mt19937 gives the same sequence for a seed everywhere, so a failing case can be repeated.
Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(size);
    for (uint8_t &v : b)
        v = static_cast<uint8_t>(random());
    return b;
}

// Creates and applies a patch for each pair and wants the exact target back. The pairs cover empty
// files on either side, a target shorter or longer than its source, and data that was overwritten,
// moved or shifted.
TEST(Patch, RoundTripsOverManyShapes) {
    const Bytes base = random_bytes(5000, 1);
    // Edits a copy, so that base stays the common source of the cases.
    auto changed = [&](auto edit) {
        Bytes b = base;
        edit(b);
        return b;
    };
    Bytes runs = base;
    std::fill(runs.begin() + 100, runs.begin() + 2100, 0xAB);
    Bytes moved = base;
    std::copy(base.begin() + 3000, base.begin() + 3500, moved.begin() + 200);
    // From byte 1000 on, the source's data sits 37 places later, so it no longer agrees with the
    // source at the same position.
    Bytes inserted = Bytes(base.begin(), base.begin() + 1000) + random_bytes(37, 2) +
                     Bytes(base.begin() + 1000, base.end());
    const struct {
        const char *name;
        Bytes source, target;
    } cases[] = {
        {"equal", base, base},
        {"first byte", base, changed([](Bytes &b) { b.front() ^= 1; })},
        {"last byte", base, changed([](Bytes &b) { b.back() ^= 1; })},
        {"every byte", base, changed([](Bytes &b) {
             for (uint8_t &v : b)
                 v ^= 0x5A;
         })},
        {"every third byte", base, changed([](Bytes &b) {
             for (size_t i = 0; i < b.size(); i += 3)
                 ++b[i];
         })},
        {"shorter", base, Bytes(base.begin(), base.begin() + 3001)},
        {"longer", base, base + random_bytes(999, 3)},
        {"longer by a run", base, base + Bytes(70000, 0xFF)},
        {"empty source", {}, base},
        {"empty target", base, {}},
        {"both empty", {}, {}},
        {"one byte", {7}, {9}},
        {"a run", base, runs},
        {"moved data", base, moved},
        {"inserted bytes", base, inserted},
        {"unrelated", base, random_bytes(6000, 4)},
    };
    for (const auto &c : cases) {
        // Patches are made by the library here, so this tests its two halves against each other;
        // the hand-made patches below test applying alone.
        const Bytes patch = create(c.source, c.target);
        const applied a = apply_patch(c.source, patch);
        EXPECT_EQ(a.result, BPS_OK) << c.name;
        EXPECT_TRUE(a.target == c.target) << c.name;
    }
}

// A patch of these sizes spends 23 bytes on the magic, three numbers and footer, which leaves at
// most 40 for actions under the limit of 64. Literals for the changed region could not fit.
TEST(Patch, CopiesMakeSmallPatches) {
    const Bytes base = random_bytes(100000, 5);
    Bytes runs = base;
    std::fill(runs.begin() + 1000, runs.begin() + 60000, 0);
    // A TargetCopy can repeat one zero over the 59000 bytes, whatever the length of the run.
    EXPECT_LT(create(base, runs).size(), 64u);
    Bytes inserted = Bytes(base.begin(), base.begin() + 500) + Bytes{1, 2, 3} +
                     Bytes(base.begin() + 500, base.end());
    // After the three new bytes the rest of the source follows unchanged, so one SourceCopy from
    // 500 can cover it.
    EXPECT_LT(create(base, inserted).size(), 64u);
    // Everything sits one place earlier than in the source, so SourceRead is of little use and the
    // saving has to come from a SourceCopy.
    EXPECT_LT(create(base, Bytes(base.begin() + 1, base.end())).size(), 64u);
}

// Single actions and the cursor rules, on a source "abcdefgh".
TEST(Patch, AppliesEachActionAndCursorRule) {
    const Bytes source = text("abcdefgh");
    // Each kind of copy has its own cursor, left just after the last byte copied. In "bcfg",
    // step(1) copies "bc" and leaves the source cursor at 3, so step(2) lands on "f" at 5. In
    // "xyzyzx", step(1) copies "yz" and leaves the target cursor at 3, so step(-3) returns to "x".
    // In "all four", the SourceCopy does not move the target cursor, so step(2) counts from 0 and
    // finds "Q".
    const struct {
        const char *name;
        std::string target;
        Bytes actions;
    } cases[] = {
        {"SourceRead", "abc", act(0, 3)},
        {"TargetRead", "xyz", act(1, 3) + text("xyz")},
        {"SourceCopy forward", "fgh", act(2, 3) + step(5)},
        {"SourceCopy cursor advances", "bcfg", act(2, 2) + step(1) + act(2, 2) + step(2)},
        {"SourceCopy backward", "efab", act(2, 2) + step(4) + act(2, 2) + step(-6)},
        {"SourceCopy to the last byte", "h", act(2, 1) + step(7)},
        {"TargetCopy a run", "xxxxx", act(1, 1) + text("x") + act(3, 4) + step(0)},
        {"TargetCopy a period", "xyxyxyx", act(1, 2) + text("xy") + act(3, 5) + step(0)},
        {"TargetCopy cursor advances", "xyzyzx",
         act(1, 3) + text("xyz") + act(3, 2) + step(1) + act(3, 1) + step(-3)},
        {"SourceRead at the output position", "Xbc", act(1, 1) + text("X") + act(0, 2)},
        {"all four", "abQbcQb",
         act(0, 2) + act(1, 1) + text("Q") + act(2, 2) + step(1) + act(3, 2) + step(2)},
    };
    for (const auto &c : cases) {
        const Bytes target = text(c.target);
        // The target's CRC32 comes from the expected text, so BPS_OK already depends on the right
        // bytes being made.
        const applied a = apply_patch(source, make_patch(source, target, c.actions));
        EXPECT_EQ(a.result, BPS_OK) << c.name;
        EXPECT_TRUE(a.target == target) << c.name;
    }
}

TEST(Patch, RefusesLengthsAndCursorsOutOfRange) {
    const Bytes source = text("abcdefgh");
    // Several cases miss by one. After two literals a SourceRead of 7 needs source bytes 2 to 8,
    // and the last is 7. A TargetCopy with step(1) after one written byte points at the output
    // position itself. UINT64_MAX - 1 and UINT64_MAX are steps of 2^63 - 1 forward and backward.
    // As an action, UINT64_MAX reads as a TargetCopy of 2^62 bytes, far more than the one-byte
    // target.
    const struct {
        const char *name;
        uint64_t target_size;
        Bytes actions;
    } cases[] = {
        {"SourceRead past the source", 9, act(0, 9)},
        {"SourceRead past the source after output", 9, act(1, 2) + text("xy") + act(0, 7)},
        {"SourceRead past the target", 3, act(0, 4)},
        {"TargetRead past the actions", 4, act(1, 4) + text("xyz")},
        {"TargetRead past the target", 2, act(1, 3) + text("xyz")},
        {"SourceCopy before 0", 2, act(2, 2) + step(-1)},
        {"SourceCopy at the end", 1, act(2, 1) + step(8)},
        {"SourceCopy past the end", 2, act(2, 2) + step(7)},
        {"SourceCopy far past the end", 1, act(2, 1) + number(UINT64_MAX - 1)},
        {"SourceCopy far before 0", 1, act(2, 1) + number(UINT64_MAX)},
        {"TargetCopy of nothing written", 1, act(3, 1) + step(0)},
        {"TargetCopy at the output position", 3, act(1, 1) + text("x") + act(3, 2) + step(1)},
        {"TargetCopy before 0", 3, act(1, 1) + text("x") + act(3, 2) + step(-1)},
        {"TargetCopy past the target", 3, act(1, 1) + text("x") + act(3, 3) + step(0)},
        {"copy without its step", 1, act(2, 1)},
        {"too few bytes made", 4, act(0, 3)},
        {"nothing made", 1, {}},
        {"a length beyond 64 bits", 1, number(UINT64_MAX)},
    };
    for (const auto &c : cases) {
        // The source's CRC32 and the patch's own are right, so the refusal must come from the
        // actions. The target's can be 0, because the actions are checked before any target exists
        // to compare.
        const Bytes p = make_patch(source.size(), c.target_size, c.actions, crc_of(source), 0);
        EXPECT_EQ(apply_patch(source, p).result, BPS_BAD_PATCH) << c.name;
    }
}

TEST(Patch, ReadsNumbersAtTheirEdges) {
    // The values stand on both sides of each change in length: 127 is the last in one byte, 128
    // the first in two, 16511 the last in two and 16512 the first in three. UINT64_MAX takes ten
    // bytes, the most a number can have.
    const struct {
        uint64_t value;
        Bytes bytes;
    } edges[] = {
        {0, {0x80}},
        {127, {0xFF}},
        {128, {0x00, 0x80}},
        {16511, {0x7F, 0xFF}},
        {16512, {0x00, 0x00, 0x80}},
        {UINT64_MAX, {0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}},
    };
    for (const auto &e : edges) {
        EXPECT_TRUE(number(e.value) == e.bytes) << e.value;
        // As the source size: only a source of that size is taken.
        const Bytes source(e.value < 20000 ? e.value : 0, 'a');
        const Bytes p = text("BPS1") + e.bytes + number(0) + number(0) + Bytes{0, 0, 0, 0};
        Bytes whole = p;
        put_le32(&whole, 0);
        put_le32(&whole, crc_of(whole));
        if (e.value < 20000) {
            // The target is empty and there are no actions, so only the source size is under test.
            // The target's CRC32 is 0 because that is the CRC32 of no bytes.
            Bytes right = text("BPS1") + e.bytes + number(0) + number(0);
            put_le32(&right, crc_of(source));
            put_le32(&right, 0);
            put_le32(&right, crc_of(right));
            EXPECT_EQ(apply_patch(source, right).result, BPS_OK) << e.value;
            // One byte more is refused, which shows that the number was read exactly and not
            // merely accepted.
            EXPECT_EQ(apply_patch(Bytes(e.value + 1, 'a'), right).result, BPS_WRONG_SOURCE)
                << e.value;
        } else {
            // A source this large cannot be made. BPS_WRONG_SOURCE still proves that the number
            // was read, as one that failed to read would give BPS_BAD_PATCH.
            EXPECT_EQ(apply_patch(source, whole).result, BPS_WRONG_SOURCE) << e.value;
        }
    }
    // 2^64, and 2^64 - 1 with one more byte: beyond 64 bits.
    for (const Bytes &over :
         {Bytes{0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80},
          Bytes{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x81},
          Bytes{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x00, 0x80},
          Bytes(40, 0x00) + Bytes{0x80}}) {
        // Each is placed as the source size, so read_header fails on it before a CRC32 is
        // compared. In the second, nine bytes and their carries already make UINT64_MAX, and the
        // 0x81 would add another 2^63. The last two go on past the tenth byte.
        Bytes p = text("BPS1") + over + number(0) + number(0);
        put_le32(&p, 0);
        put_le32(&p, 0);
        put_le32(&p, crc_of(p));
        EXPECT_EQ(apply_patch({}, p).result, BPS_BAD_PATCH);
    }
}

TEST(Patch, ChecksTheThreeCrcsAndTheHeader) {
    const Bytes source = text("abcdefgh"), target = text("abcXYZ");
    // The source gives "abc" and the patch gives "XYZ", so damage can hit header, action, literal
    // or footer.
    const Bytes good = make_patch(source, target, act(0, 3) + act(1, 3) + text("XYZ"));
    // The checks below change one thing at a time in this patch, so they mean nothing unless it
    // applies.
    ASSERT_EQ(apply_patch(source, good).result, BPS_OK);

    // Each CRC32 wrong in turn, the patch's own recomputed over the change.
    Bytes wrong_source =
        make_patch(source.size(), target.size(), act(0, 3) + act(1, 3) + text("XYZ"),
                   crc_of(source) ^ 1, crc_of(target));
    EXPECT_EQ(apply_patch(source, wrong_source).result, BPS_WRONG_SOURCE);
    Bytes wrong_target =
        make_patch(source.size(), target.size(), act(0, 3) + act(1, 3) + text("XYZ"),
                   crc_of(source), crc_of(target) ^ 1);
    // This is found only after the target has been built, and apply_patch also checks that none of
    // it is handed back.
    EXPECT_EQ(apply_patch(source, wrong_target).result, BPS_BAD_TARGET);
    Bytes wrong_own = good;
    // The last byte belongs to the patch's own CRC32, so the contents are intact and only the
    // checksum disagrees.
    wrong_own.back() ^= 1;
    EXPECT_EQ(apply_patch(source, wrong_own).result, BPS_BAD_CHECKSUM);

    // Another source, with the patch whole and damaged.
    EXPECT_EQ(apply_patch(text("abcdefgX"), good).result, BPS_WRONG_SOURCE);
    // One byte short, so the size alone refuses it.
    EXPECT_EQ(apply_patch(text("abcdefg"), good).result, BPS_WRONG_SOURCE);
    // Both the source and the patch are wrong here, and the damaged patch decides the answer.
    EXPECT_EQ(apply_patch(text("abcdefgX"), wrong_own).result, BPS_BAD_CHECKSUM);
    // A damaged byte anywhere, the source's CRC32 field included, is a
    // damaged patch, never a wrong source.
    for (size_t i = 0; i + 4 < good.size(); ++i) {
        Bytes damaged = good;
        // One flipped bit always changes a CRC32, so no position can slip through. Damage to the
        // magic or to a number may be refused by read_header first, hence the two accepted
        // results.
        damaged[i] ^= 0x10;
        const bps_result r = apply_patch(source, damaged).result;
        EXPECT_TRUE(r == BPS_BAD_CHECKSUM || r == BPS_BAD_PATCH) << i << ": " << r;
    }

    // The stored CRC32 no longer matches either, but the magic is looked at before it.
    EXPECT_EQ(apply_patch(source, text("BPS2") + Bytes(good.begin() + 4, good.end())).result,
              BPS_BAD_PATCH);
    EXPECT_EQ(apply_patch(source, {}).result, BPS_BAD_PATCH);
    // Metadata is skipped, and may not reach into the footer.
    Bytes with_metadata = text("BPS1") + number(0) + number(0) + number(3) + text("<m>");
    // Source and target are both empty, so 0 is the right CRC32 for each.
    put_le32(&with_metadata, 0);
    put_le32(&with_metadata, 0);
    put_le32(&with_metadata, crc_of(with_metadata));
    EXPECT_EQ(apply_patch({}, with_metadata).result, BPS_OK);
    // Claims four bytes where three stand before the footer, so the fourth would be taken from the
    // source's CRC32.
    Bytes long_metadata = text("BPS1") + number(0) + number(0) + number(4) + text("<m>");
    put_le32(&long_metadata, 0);
    put_le32(&long_metadata, 0);
    put_le32(&long_metadata, crc_of(long_metadata));
    EXPECT_EQ(apply_patch({}, long_metadata).result, BPS_BAD_PATCH);
}

TEST(Patch, RefusesAPatchTruncatedAtEveryByte) {
    const Bytes source = random_bytes(3000, 6);
    Bytes target = source;
    // Scattered changes and the run of zeros below give the patch several actions, so that cuts
    // fall in different places.
    for (size_t i = 0; i < target.size(); i += 97)
        target[i] ^= 0xFF;
    std::fill(target.begin() + 1500, target.begin() + 1600, 0);
    const Bytes patch = create(source, target);
    // Runs from nothing at all to one byte short. Below 19 bytes the header cannot fit. Above
    // that, the last twelve bytes left are read as the footer, so the CRC32 compared is not the
    // one that was written.
    for (size_t size = 0; size < patch.size(); ++size) {
        const bps_result r = apply_patch(source, Bytes(patch.begin(), patch.begin() + size)).result;
        EXPECT_TRUE(r == BPS_BAD_PATCH || r == BPS_BAD_CHECKSUM) << size << ": " << r;
    }
}

// What the import does to an image when one character is recoloured: each
// of that palette's textures repacked in place, its room's tail zeroed.
TEST(Patch, ARecolourMakesAPatchAboutTheSizeOfTheChange) {
    rivtex::sample::rom_options options;
    options.blocks = 300;
    options.image_size = 12 << 20;
    rivtex::sample::rom_image image;
    std::string error;
    ASSERT_TRUE(rivtex::sample::build_rom(options, &image, &error)) << error;
    Bytes recoloured = image.bytes;
    size_t textures = 0;
    for (const auto &block : image.blocks) {
        // Leaving the loop here, not skipping the block, relies on the blocks being in order of
        // offset.
        if (block.offset >= 0x1E006C)  // the first character palette's textures
            break;
        Bytes indices = block.indices;
        for (size_t i = 0; i < indices.size(); ++i) {
            // Four of five indices below 192 are changed, and the rest stay, so the packed data
            // differs without being wholly new.
            if (indices[i] < 192 && i % 5 != 0)
                indices[i] = rivtex::sample::other_index(indices[i]);
        }
        Bytes packed(MIO0_MAX_BLOCK_SIZE(4096));
        const int32_t length = mio0_compress(indices.data(), 4096, packed.data());
        ASSERT_GT(length, 0);
        uint32_t old_length = 0;
        Bytes scratch(4096);
        // The inflated bytes are not used: the call is made for old_length, which sets how much
        // room the new block may clear.
        ASSERT_EQ(mio0_inflate(image.bytes.data() + block.offset,
                               static_cast<uint32_t>(image.bytes.size() - block.offset),
                               scratch.data(), &old_length),
                  4096);
        // Rounds the old length up to a multiple of 4, so 1001 gives 1004. If the new block is
        // longer its own length is used, so the copy below stays within the zeroed range.
        const size_t room = std::max<size_t>((old_length + 3) & ~3u, length);
        // Zeroed before the copy, so that what is left of a longer old block does not remain after
        // the new one.
        std::fill_n(recoloured.begin() + block.offset, room, 0);
        std::copy_n(packed.begin(), length, recoloured.begin() + block.offset);
        ++textures;
    }
    // Guards against a loop that stopped early, which would leave next to nothing to measure.
    ASSERT_GT(textures, 10u);
    size_t differing = 0;
    for (size_t i = 0; i < image.bytes.size(); ++i)
        differing += image.bytes[i] != recoloured[i];
    const Bytes patch = create(image.bytes, recoloured);
    // Allows one byte of patch for each differing byte, 1% for actions and 64 bytes for the fixed
    // parts: with 10000 differing bytes, at most 10164.
    EXPECT_LE(patch.size(), differing + differing / 100 + 64)
        << textures << " textures, " << differing << " bytes differ";
    const applied a = apply_patch(image.bytes, patch);
    EXPECT_EQ(a.result, BPS_OK);
    // The size limit alone would pass a patch that lost data, so the result is compared in full.
    EXPECT_TRUE(a.target == recoloured);
}

}  // namespace
