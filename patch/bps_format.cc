/*
 * Encodes and decodes the variable-length numbers, splits a patch into header, metadata, actions
 * and footer, and walks the actions. read_header must succeed first: run_actions takes its offsets
 * and sizes from the header without checking them again. One position in the patch is handed by
 * pointer through read_number and move_cursor, so each read starts where the last one ended.
 */
#include "patch/bps_format.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace rivtex::patch {

// Mirrors write_number's loop, decrement included, and must change with it: 127 gives 1, 128 gives
// 2.
size_t number_size(uint64_t value) {
    size_t size = 1;
    while (value >>= 7) {
        --value;
        ++size;
    }
    return size;
}

void write_number(std::vector<uint8_t> *out, uint64_t value) {
    for (;;) {
        const auto low = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            // The high bit marks the last byte.
            out->push_back(low | 0x80);
            return;
        }
        out->push_back(low);
        // Taking one off gives each value a single spelling: 128 is 0x00 0x80, and 16511 is 0x7F
        // 0xFF, the largest in two bytes.
        --value;
    }
}

bool read_number(const uint8_t *bytes, size_t end, size_t *at, uint64_t *value) {
    uint64_t result = 0, shift = 1;
    for (;;) {
        if (*at >= end)
            return false;
        const uint8_t byte = bytes[(*at)++];
        uint64_t part = 0;
        // By the tenth byte shift is 2^63, so its low seven bits can only be 0 or 1.
        if (__builtin_mul_overflow(uint64_t{byte & 0x7Fu}, shift, &part) ||
            __builtin_add_overflow(result, part, &result)) {
            return false;
        }
        if (byte & 0x80) {
            *value = result;
            return true;
        }
        // Each continuation adds one unit of the next place: past 64 bits
        // whatever follows.
        if (shift > (UINT64_MAX >> 7))
            return false;
        shift <<= 7;
        if (__builtin_add_overflow(result, shift, &result))
            return false;
    }
}

uint32_t crc32_of(const uint8_t *bytes, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, so larger buffers go in pieces of at most 2^30 bytes
        // with the CRC carried over.
        const size_t part = std::min<size_t>(size, 1u << 30);
        crc = crc32(crc, bytes, static_cast<uInt>(part));
        bytes += part;
        size -= part;
    }
    return static_cast<uint32_t>(crc);
}

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of the footer matters.
uint32_t read_le32(const uint8_t *bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

bps_result read_header(const uint8_t *patch, size_t size, patch_header *header) {
    // The magic, three numbers of at least a byte each, the footer.
    if (size < sizeof kMagic + 3 + kFooterSize || std::memcmp(patch, kMagic, sizeof kMagic) != 0)
        return BPS_BAD_PATCH;
    patch_header h;
    h.actions_end = size - kFooterSize;
    size_t at = sizeof kMagic;
    uint64_t metadata_size = 0;
    // Reading stops at actions_end, so no number can take footer bytes. at is then no greater than
    // actions_end, which keeps the subtraction from wrapping and the metadata size within size_t.
    if (!read_number(patch, h.actions_end, &at, &h.source_size) ||
        !read_number(patch, h.actions_end, &at, &h.target_size) ||
        !read_number(patch, h.actions_end, &at, &metadata_size) ||
        metadata_size > h.actions_end - at) {
        return BPS_BAD_PATCH;
    }
    h.metadata_at = at;
    h.metadata_size = static_cast<size_t>(metadata_size);
    h.actions_at = at + h.metadata_size;
    h.source_crc = read_le32(patch + h.actions_end);
    h.target_crc = read_le32(patch + h.actions_end + 4);
    h.patch_crc = read_le32(patch + h.actions_end + 8);
    *header = h;
    return BPS_OK;
}

namespace {

// Moves a cursor by the signed step that follows in the patch; the new
// cursor must be below limit. False when it would leave [0, limit).
bool move_cursor(const uint8_t *patch, size_t end, size_t *at, uint64_t limit, uint64_t *cursor) {
    uint64_t step = 0;
    if (!read_number(patch, end, at, &step))
        return false;
    // The low bit is the sign: 10 moves forward by 5, 13 moves back by 6.
    const uint64_t distance = step >> 1;
    if (step & 1) {
        if (distance > *cursor)
            return false;
        *cursor -= distance;
    } else {
        // Compared by subtraction, since adding a huge distance to the cursor could wrap past the
        // limit.
        if (*cursor > limit || distance >= limit - *cursor)
            return false;
        *cursor += distance;
    }
    // A copy may have left the cursor at limit, and a backward step of 0 would keep it there.
    return *cursor < limit;
}

// Copies length bytes from earlier in the target, which may overlap what
// it writes: the output repeats with the distance between the two as period,
// so each step may copy everything written since from.
void copy_within_target(uint8_t *target, uint64_t from, uint64_t to, uint64_t length) {
    while (length > 0) {
        // A part no longer than the gap keeps memcpy's ranges apart. With from 0, to 2 and length
        // 5 it copies 2 bytes, then 3. from must be below to, or the loop would not advance.
        const uint64_t part = std::min(length, to - from);
        std::memcpy(target + to, target + from, static_cast<size_t>(part));
        to += part;
        length -= part;
    }
}

}  // namespace

bps_result run_actions(const patch_header &header, const uint8_t *patch, const uint8_t *source,
                       uint8_t *target, action_counts *counts) {
    const uint64_t source_size = header.source_size, target_size = header.target_size;
    const size_t end = header.actions_end;
    size_t at = header.actions_at;
    uint64_t out = 0, source_cursor = 0, target_cursor = 0;
    action_counts counted;
    while (at < end) {
        uint64_t action = 0;
        if (!read_number(patch, end, &at, &action))
            return BPS_BAD_PATCH;
        // The low two bits are the kind and the rest is length - 1, so 9 is a TargetRead of 3
        // bytes and a length of 0 cannot be written.
        const uint64_t length = (action >> 2) + 1;
        // out never exceeds target_size, so the subtraction cannot wrap, and this one test bounds
        // the writes of all four kinds.
        if (length > target_size - out)
            return BPS_BAD_PATCH;
        switch (action & 3) {
            case source_read:
                // The target may be longer than the source, so out can already be past its end.
                if (out > source_size || length > source_size - out)
                    return BPS_BAD_PATCH;
                if (target)
                    std::memcpy(target + out, source + out, static_cast<size_t>(length));
                ++counted.source_read;
                break;
            case target_read:
                if (length > end - at)
                    return BPS_BAD_PATCH;
                if (target)
                    std::memcpy(target + out, patch + at, static_cast<size_t>(length));
                at += static_cast<size_t>(length);
                ++counted.target_read;
                break;
            case source_copy:
                // move_cursor leaves the cursor below source_size, so the second test cannot wrap.
                if (!move_cursor(patch, end, &at, source_size, &source_cursor) ||
                    length > source_size - source_cursor) {
                    return BPS_BAD_PATCH;
                }
                if (target) {
                    std::memcpy(target + out, source + source_cursor, static_cast<size_t>(length));
                }
                source_cursor += length;
                ++counted.source_copy;
                break;
            default:
                // Only bytes already written may be read: the cursor stays
                // below the output position.
                if (!move_cursor(patch, end, &at, out, &target_cursor))
                    return BPS_BAD_PATCH;
                if (target)
                    copy_within_target(target, target_cursor, out, length);
                // Both the cursor and out grow by length, so the cursor stays below out.
                target_cursor += length;
                ++counted.target_copy;
                break;
        }
        out += length;
    }
    // Only too few bytes can be left to find here, as each action was held to the target's size.
    if (out != target_size)
        return BPS_BAD_PATCH;
    if (counts)
        *counts = counted;
    return BPS_OK;
}

}  // namespace rivtex::patch
