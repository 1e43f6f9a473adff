#include "import/check.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace rivtex::import {

bool rooms_clear_of_palettes(const import_plan &plan, uint32_t wheel_pal) {
    for (const planned_texture &t : plan.textures) {
        if (t.result.result != outcome::changed)
            continue;
        const uint64_t begin = t.job.block.offset, end = begin + t.job.block.room;
        auto overlaps = [&](uint64_t at, uint64_t size) { return at < end && begin < at + size; };
        if (overlaps(wheel_pal, kWheelPaletteSize))
            return false;
        for (const uint32_t palette : character_palettes) {
            if (overlaps(palette, kCharacterPaletteSize))
                return false;
        }
    }
    return true;
}

void write_into_image(import_plan *plan) {
    for (const planned_texture &t : plan->textures) {
        if (t.result.result != outcome::changed)
            continue;
        std::memset(plan->rom + t.job.block.offset, 0, t.job.block.room);
        std::memcpy(plan->rom + t.job.block.offset, t.result.packed.data(), t.result.packed.size());
    }
    // Only the entries given new values change: the rest of the bytes are
    // the same.
    for (const planned_palette &p : plan->palettes)
        std::memcpy(plan->rom + p.offset, p.palette.texels, kCharacterPaletteSize);
}

namespace {

// The blocks the scan of the new image need not inflate again: an unchanged
// block none of whose bytes the write step touched, and a changed block whose
// bytes are the new block checked to inflate back to its indices. The scan
// still walks every mark, so a new mark or a block read differently shows.
std::vector<rom::known_block> known_blocks(const import_plan &plan) {
    struct span {
        uint64_t begin, end;
    };
    std::vector<span> written;
    for (const planned_texture &t : plan.textures) {
        if (t.result.result == outcome::changed)
            written.push_back(
                {t.job.block.offset, uint64_t{t.job.block.offset} + t.job.block.room});
    }
    for (const planned_palette &p : plan.palettes) {
        if (p.rewritten())
            written.push_back({p.offset, uint64_t{p.offset} + kCharacterPaletteSize});
    }
    std::sort(written.begin(), written.end(),
              [](const span &a, const span &b) { return a.begin < b.begin; });
    // The furthest end of the spans up to each one, so one search tells
    // whether any span reaches into [begin, end).
    for (size_t i = 1; i < written.size(); ++i)
        written[i].end = std::max(written[i].end, written[i - 1].end);
    const auto touched = [&](uint64_t begin, uint64_t end) {
        const auto after =
            std::lower_bound(written.begin(), written.end(), end,
                             [](const span &s, uint64_t at) { return s.begin < at; });
        return after != written.begin() && std::prev(after)->end > begin;
    };

    std::vector<rom::known_block> known;
    for (const planned_texture &t : plan.textures) {
        const rom::texture_block &block = t.job.block;
        const texture_result &r = t.result;
        if (r.result == outcome::changed) {
            if (std::memcmp(plan.rom + block.offset, r.packed.data(), r.packed.size()) == 0)
                known.push_back(
                    {block.offset, r.packed_length, r.packed_extent, r.new_fingerprint});
        } else if (r.indices_read &&
                   !touched(block.offset, uint64_t{block.offset} + block.extent)) {
            known.push_back({block.offset, block.length, block.extent, r.old_fingerprint});
        }
    }
    return known;
}

}  // namespace

bool scans_as_intended(const import_plan &plan, uint32_t wheel_pal) {
    std::vector<uint64_t> fingerprints;
    const std::vector<rom::known_block> known = known_blocks(plan);
    // On one thread: with the known blocks there is little left to inflate,
    // and the scan in order inflates no mark it passes by.
    const rom::catalogue found =
        rom::read_catalogue(plan.rom, plan.rom_size, wheel_pal, 1, &fingerprints, &known);
    if (found.status != rom::block_status::ok || found.blocks.size() != plan.textures.size())
        return false;
    for (size_t i = 0; i < plan.textures.size(); ++i) {
        const rom::texture_block &block = found.blocks[i];
        const planned_texture &t = plan.textures[i];
        const texture_result &r = t.result;
        const bool changed = r.result == outcome::changed;
        if (block.offset != t.job.block.offset ||
            block.palette_offset != t.job.block.palette_offset ||
            (changed &&
             std::memcmp(plan.rom + block.offset, r.packed.data(), r.packed.size()) != 0) ||
            fingerprints[i] != (changed ? r.new_fingerprint : r.old_fingerprint)) {
            return false;
        }
    }
    for (const planned_palette &p : plan.palettes) {
        if (std::memcmp(plan.rom + p.offset, p.palette.texels, kCharacterPaletteSize) != 0)
            return false;
    }
    return true;
}

std::vector<uint32_t> palettes_with_new_marks(const import_plan &plan) {
    const auto marks_at = [&](const uint8_t *bytes, uint32_t base, uint32_t at) {
        // A mark may start up to 3 bytes before the palette and end in it.
        uint8_t word[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t where = at + k;
            word[k] = where >= base && where < base + kCharacterPaletteSize ? bytes[where - base]
                                                                            : plan.rom[where];
        }
        return std::memcmp(word, "MIO0", 4) == 0;
    };
    std::vector<uint32_t> marked;
    for (const planned_palette &p : plan.palettes) {
        if (!p.rewritten())
            continue;
        for (uint32_t at = p.offset - 3; at < p.offset + kCharacterPaletteSize; ++at) {
            if (at < kScanStart || at > kScanEnd || (at - kScanStart) % kScanStep != 0)
                continue;
            if (marks_at(p.palette.texels, p.offset, at) &&
                !marks_at(p.old_palette.texels, p.offset, at)) {
                marked.push_back(p.offset);
                break;
            }
        }
    }
    return marked;
}

}  // namespace rivtex::import
