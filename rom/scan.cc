#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "rom/rom.h"
#include "util/report.h"

namespace rivtex::rom {

namespace {

// The block at offset: its indices, packed length and extent when it holds
// a texture, else why not (the size it inflates to in *raw_size).
block_status inflate_at(const uint8_t *rom, uint32_t rom_size, uint32_t offset, uint8_t *indices,
                        uint32_t *length, uint32_t *extent, uint32_t *raw_size) {
    const uint8_t *at = rom + offset;
    mio0_params params;
    mio0_read_params(at, &params);
    if (params.raw_size != kTextureSize) {
        *raw_size = params.raw_size;
        return block_status::wrong_size;
    }
    return mio0_inflate_extent(at, rom_size - offset, indices, length, extent) < 0
               ? block_status::corrupt
               : block_status::ok;
}

// Where the scan resumes after a block: at its end rounded down to a
// multiple of 4; a block too short to move the offset forward is stepped
// over like no block.
uint32_t resume_after(uint32_t offset, uint32_t length) {
    const uint32_t next = (offset + length) & ~uint32_t{3};
    return next > offset ? next : offset + kScanStep;
}

}  // namespace

palette_rule::palette_rule(const uint8_t *rom, uint32_t wheel_pal) : rom_(rom) {
    load_character(0);
    std::memcpy(palette_.texels + kCharacterPaletteSize, rom + wheel_pal, kWheelPaletteSize);
}

const ci_palette &palette_rule::for_block(uint32_t offset) {
    if (character_palettes[index_] < offset && index_ + 1 < character_palettes.size())
        load_character(index_ + 1);
    return palette_;
}

void palette_rule::load_character(size_t index) {
    index_ = index;
    std::memcpy(palette_.texels, rom_ + character_palettes[index], kCharacterPaletteSize);
}

void report_block_error(block_status status, uint32_t offset, uint32_t raw_size) {
    if (status == block_status::wrong_size) {
        report_error("%X: %X > %X\n", static_cast<unsigned>(offset),
                     static_cast<unsigned>(raw_size), static_cast<unsigned>(kTextureSize));
    } else if (status == block_status::corrupt) {
        report_error("Corrupt MIO0 block at 0x%X\n", static_cast<unsigned>(offset));
    }
}

block_scan::block_scan(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal)
    : rom_(rom), rom_size_(rom_size), palettes_(rom, wheel_pal) {}

bool block_scan::next_mark() {
    // The offsets looked at are next_, next_ + 4, ... up to the end of the
    // range. memchr finds the candidates, so most of the range passes at
    // memory speed; an 'M' between two such offsets, or not starting "MIO0",
    // moves the scan to the offset after it.
    const uint32_t from = next_;
    offset_ = from;
    while (offset_ <= kScanEnd) {
        const void *found = std::memchr(rom_ + offset_, 'M', kScanEnd + 1 - offset_);
        if (!found)
            break;
        const auto at = static_cast<uint32_t>(static_cast<const uint8_t *>(found) - rom_);
        const uint32_t on_step = at - (at - from) % kScanStep;
        if (on_step == at && std::memcmp(rom_ + at, "MIO0", 4) == 0) {
            offset_ = at;
            next_ = offset_ + kScanStep;
            return true;
        }
        offset_ = on_step + kScanStep;
    }
    if (offset_ <= kScanEnd)
        offset_ += (kScanEnd - offset_) / kScanStep * kScanStep + kScanStep;
    next_ = offset_;
    return false;
}

block_status block_scan::read_block(uint8_t *indices, texture_block *block, uint32_t *raw_size) {
    uint32_t length = 0, extent = 0;
    const block_status status =
        inflate_at(rom_, rom_size_, offset_, indices, &length, &extent, raw_size);
    if (status != block_status::ok)
        return status;
    take_known({offset_, length, extent, 0}, block);
    return block_status::ok;
}

void block_scan::take_known(const known_block &known, texture_block *block) {
    palette_ = &palettes_.for_block(offset_);
    *block = {offset_, known.length, known.extent,
              block_room(rom_, rom_size_, offset_, known.extent), palettes_.character_offset()};
    next_ = resume_after(offset_, known.length);
}

uint32_t block_room(const uint8_t *rom, uint32_t rom_size, uint32_t offset, uint32_t extent) {
    uint32_t end = offset + extent;
    const uint32_t aligned = (end + 3) & ~uint32_t{3};
    bool zero = aligned <= rom_size;
    for (uint32_t at = end; zero && at < aligned; ++at)
        zero = rom[at] == 0;
    if (zero)
        end = aligned;
    return end - offset;
}

uint64_t indices_fingerprint(const uint8_t *bytes, size_t size) {
    // Four lanes of eight bytes, multiplied and rotated, so the work per
    // byte does not wait on the one before; the tail byte by byte.
    uint64_t lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                         0x27D4EB2F165667C5ull};
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, bytes + at + 8 * lane, 8);
            lanes[lane] = std::rotl((lanes[lane] ^ word) * 0x9FB21C651E98DF25ull, 29);
        }
    }
    uint64_t hash = size;
    for (const uint64_t lane : lanes)
        hash = std::rotl((hash ^ lane) * 0x9FB21C651E98DF25ull, 31);
    for (; at < size; ++at)
        hash = (hash ^ bytes[at]) * 0x100000001B3ull;
    return hash ^ (hash >> 32);
}

namespace {

// The known block at offset, or null.
const known_block *known_at(const std::vector<known_block> *known, uint32_t offset) {
    if (!known)
        return nullptr;
    const auto found =
        std::lower_bound(known->begin(), known->end(), offset,
                         [](const known_block &k, uint32_t at) { return k.offset < at; });
    return found != known->end() && found->offset == offset ? &*found : nullptr;
}

catalogue scan_in_order(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal,
                        std::vector<uint64_t> *fingerprints,
                        const std::vector<known_block> *known) {
    catalogue result;
    block_scan scan(rom, rom_size, wheel_pal);
    uint8_t indices[kTextureSize];
    while (scan.next_mark()) {
        texture_block block;
        if (const known_block *k = known_at(known, scan.offset())) {
            scan.take_known(*k, &block);
            result.blocks.push_back(block);
            if (fingerprints)
                fingerprints->push_back(k->fingerprint);
            continue;
        }
        const block_status status = scan.read_block(indices, &block, &result.error_raw_size);
        if (status != block_status::ok) {
            result.status = status;
            result.error_offset = scan.offset();
            break;
        }
        result.blocks.push_back(block);
        if (fingerprints)
            fingerprints->push_back(indices_fingerprint(indices, kTextureSize));
    }
    return result;
}

// What reading the block at one mark gives, whether or not the scan comes to
// that mark.
struct read_mark {
    uint32_t offset = 0;
    block_status status = block_status::ok;
    uint32_t raw_size = 0;
    uint32_t length = 0;
    uint32_t extent = 0;
    uint64_t fingerprint = 0;
};

// The block at a mark as the known blocks or its inflation give it.
read_mark read_at(const uint8_t *rom, uint32_t rom_size, uint32_t offset,
                  const std::vector<known_block> *known) {
    read_mark m{offset};
    if (const known_block *k = known_at(known, offset)) {
        m.length = k->length;
        m.extent = k->extent;
        m.fingerprint = k->fingerprint;
        return m;
    }
    uint8_t indices[kTextureSize];
    m.status = inflate_at(rom, rom_size, offset, indices, &m.length, &m.extent, &m.raw_size);
    if (m.status == block_status::ok)
        m.fingerprint = indices_fingerprint(indices, kTextureSize);
    return m;
}

// Runs body(i) for i in [0, count) on `workers` threads.
template <class Body>
void in_parallel(size_t count, unsigned workers, const Body &body) {
    std::atomic<size_t> next = 0;
    const auto serve = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            body(i);
    };
    std::vector<std::jthread> threads;
    for (unsigned w = 1; w < workers; ++w)
        threads.emplace_back(serve);
    serve();
}

catalogue scan_in_parallel(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal,
                           unsigned workers, std::vector<uint64_t> *fingerprints,
                           const std::vector<known_block> *known) {
    // Every mark in the range, found and read a stretch at a time; memchr
    // finds the candidates, as next_mark does.
    constexpr uint32_t kStretch = 1 << 16;
    const uint32_t stretches = (kScanEnd - kScanStart) / kStretch + 1;
    std::vector<std::vector<read_mark>> found(stretches);
    in_parallel(stretches, workers, [&](size_t s) {
        const uint32_t begin = kScanStart + static_cast<uint32_t>(s) * kStretch;
        const uint32_t end = std::min<uint32_t>(kScanEnd, begin + kStretch - kScanStep);
        for (uint32_t at = begin; at <= end;) {
            const void *m = std::memchr(rom + at, 'M', end + 1 - at);
            if (!m)
                break;
            const auto hit = static_cast<uint32_t>(static_cast<const uint8_t *>(m) - rom);
            const uint32_t on_step = hit - (hit - kScanStart) % kScanStep;
            if (on_step == hit && std::memcmp(rom + hit, "MIO0", 4) == 0)
                found[s].push_back(read_at(rom, rom_size, hit, known));
            at = on_step + kScanStep;
        }
    });
    std::vector<read_mark> marks;
    for (const std::vector<read_mark> &stretch : found)
        marks.insert(marks.end(), stretch.begin(), stretch.end());

    // The scan itself, over what each mark gave: marks inside a block it
    // steps over are passed by, as the scan passes them by.
    catalogue result;
    palette_rule palettes(rom, wheel_pal);
    uint32_t next = kScanStart;
    for (const read_mark &m : marks) {
        if (m.offset < next)
            continue;
        if (m.status != block_status::ok) {
            result.status = m.status;
            result.error_offset = m.offset;
            result.error_raw_size = m.raw_size;
            break;
        }
        palettes.for_block(m.offset);
        result.blocks.push_back({m.offset, m.length, m.extent,
                                 block_room(rom, rom_size, m.offset, m.extent),
                                 palettes.character_offset()});
        if (fingerprints)
            fingerprints->push_back(m.fingerprint);
        next = resume_after(m.offset, m.length);
    }
    return result;
}

}  // namespace

catalogue read_catalogue(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal,
                         unsigned workers, std::vector<uint64_t> *fingerprints,
                         const std::vector<known_block> *known) {
    if (fingerprints)
        fingerprints->clear();
    return workers <= 1 ? scan_in_order(rom, rom_size, wheel_pal, fingerprints, known)
                        : scan_in_parallel(rom, rom_size, wheel_pal, workers, fingerprints, known);
}

bool read_indices(const uint8_t *rom, uint32_t rom_size, const texture_block &block,
                  uint8_t *indices) {
    if (block.offset >= rom_size)
        return false;
    mio0_params params;
    const uint8_t *at = rom + block.offset;
    const uint32_t held = rom_size - block.offset;
    return held >= MIO0_HEADER_SIZE && mio0_read_params(at, &params) &&
           params.raw_size == kTextureSize &&
           mio0_inflate(at, held, indices, nullptr) == static_cast<int32_t>(kTextureSize);
}

ci_palette block_palette(const uint8_t *rom, const texture_block &block, uint32_t wheel_pal) {
    ci_palette palette;
    std::memcpy(palette.texels, rom + block.palette_offset, kCharacterPaletteSize);
    std::memcpy(palette.texels + kCharacterPaletteSize, rom + wheel_pal, kWheelPaletteSize);
    return palette;
}

}  // namespace rivtex::rom
