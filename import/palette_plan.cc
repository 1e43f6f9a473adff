/*
 * Matches edited textures to their shared palette and gives the entries nothing uses to the
 * colours it lacks. For each changed texture, read_for_palette leaves one slot per pixel: an
 * entry, the number of a missing colour, or a mark for missing transparency. plan_palette needs
 * the slots and used entries of the whole group before it can tell which entries are free; it then
 * turns colour numbers into entries. finish_for_palette resolves the slots and packs, so it must
 * come after the planning. Entries marked as used are not rewritten, which keeps the indices
 * already settled valid.
 */
#include "import/palette_plan.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "import/own_colour.h"
#include "texture/palette_fit.h"
#include "texture/texture_internal.h"

namespace rivtex::import {

namespace {

using texture_detail::colour_count;
using texture_detail::decode_rgba16;

// Must equal entry_lookup::kNone, since results of find are tested against it. No place in a list
// of colours reaches it: the opaque RGBA16 values number 32768.
constexpr uint16_t kNone = UINT16_MAX;
constexpr size_t kColours = 1 << 16;

rgba_pixel expand(uint16_t texel) {
    return decode_rgba16(static_cast<uint8_t>(texel >> 8), static_cast<uint8_t>(texel));
}

// Alpha is left out. The largest result is 3 * 255 * 255 = 195075, well inside 32 bits.
uint32_t squared_distance(const rgba_pixel &a, const rgba_pixel &b) {
    const int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

void mark_used(const uint8_t *indices, std::bitset<256> *used) {
    for (uint32_t k = 0; k < kTextureSize; ++k)
        used->set(indices[k]);
}

// Numbers for the colours of one texture, in order of first appearance:
// open addressing over twice as many slots as a texture has pixels, in a
// table each thread keeps, whose slots in use are emptied again at the end.
class colour_numbers {
  public:
    colour_numbers() : slots_(of_thread()) {}
    // The table outlives this object and the next one on the thread expects it empty. Two objects
    // alive at once on a thread would mix their numbers.
    ~colour_numbers() {
        for (const uint32_t slot : touched_)
            slots_[slot] = kEmpty;
    }
    colour_numbers(const colour_numbers &) = delete;
    colour_numbers &operator=(const colour_numbers &) = delete;

    // Returns the colour's number and counts the pixel. A slot holds the colour above its number:
    // 0xF801 as the third colour is 0xF8010002. The number is an index into use->colours, so one
    // object must be given the same, initially empty, use throughout.
    uint16_t number(uint16_t colour, palette_use *use) {
        // The shift leaves 13 bits, a first slot of 0 to 8191, so kSlots must not be smaller than
        // 8192.
        uint32_t slot = (colour * 0x9E3779B1u) >> 19;
        while (slots_[slot] != kEmpty && slots_[slot] >> 16 != colour)
            slot = (slot + 1) % kSlots;
        // The whole word is tested, because white is 0xFFFF and its upper half alone looks like
        // that of an empty slot.
        if (slots_[slot] == kEmpty) {
            touched_.push_back(slot);
            slots_[slot] = uint32_t{colour} << 16 | static_cast<uint32_t>(use->colours.size());
            use->colours.push_back(colour);
            use->counts.push_back(0);
        }
        const auto n = static_cast<uint16_t>(slots_[slot]);
        ++use->counts[n];
        return n;
    }

  private:
    static constexpr uint32_t kSlots = 2 * kTextureSize;
    static constexpr uint32_t kEmpty = UINT32_MAX;
    using table = std::array<uint32_t, kSlots>;

    static table &of_thread() {
        thread_local table slots = [] {
            table empty;
            empty.fill(kEmpty);
            return empty;
        }();
        return slots;
    }

    table &slots_;
    std::vector<uint32_t> touched_;
};

const char *plural(size_t count, const char *one, const char *more) {
    return count == 1 ? one : more;
}

// The entry nearest a colour among the palette's opaque entries (of any
// kind when it has none), lowest on ties: the matching rule's nearest.
uint8_t nearest_entry(const ci_palette &palette, uint16_t colour, uint32_t *distance) {
    const rgba_pixel p = expand(colour);
    bool any_opaque = false;
    for (unsigned i = 0; i < 256; ++i)
        any_opaque = any_opaque || (entry_texel(palette, i) & 1);
    uint32_t best = UINT32_MAX;
    uint8_t index = 0;
    for (unsigned i = 0; i < 256; ++i) {
        const uint16_t texel = entry_texel(palette, i);
        if (any_opaque && !(texel & 1))
            continue;
        const uint32_t d = squared_distance(p, expand(texel));
        // Strictly less, so the lowest entry wins a tie.
        if (d < best) {
            best = d;
            index = static_cast<uint8_t>(i);
        }
    }
    *distance = best;
    return index;
}

void set_entry(ci_palette *palette, unsigned index, uint16_t texel) {
    palette->texels[2 * index] = static_cast<uint8_t>(texel >> 8);
    palette->texels[2 * index + 1] = static_cast<uint8_t>(texel);
}

// The pixels' own colours, told again by the slots: an entry that gives a
// pixel's own colour keeps it through the plan.
std::vector<uint16_t> own_colours(const palette_use &use, const ci_palette &palette) {
    std::vector<uint16_t> own(kTextureSize);
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        const uint16_t slot = use.slots[k];
        // Below 256 the slot is an entry; otherwise the flag tells a colour number from missing
        // transparency. The entry can be read from the planned palette because used entries were
        // kept.
        if (slot < 256)
            own[k] = entry_own_colour(palette, slot);
        else if (slot & palette_use::kMissingColour)
            own[k] = use.colours[slot & ~palette_use::kMissingColour];
        else
            own[k] = texture_detail::kTransparentOwnColour;
    }
    return own;
}

}  // namespace

// Writes only to the texture, so textures of one palette can be read side by side. The palette's
// file must have been applied and its lookup filled before.
void read_for_palette(planned_texture *texture, const planned_palette &palette) {
    uint8_t current[kTextureSize];
    pixel_buffer pixels;
    texture_result &result = texture->result;
    if (!read_texture(&texture->job, current, &pixels, &result))
        return;
    // The texture stays as it is in the ROM, so its entries must not be handed out as free.
    if (result.result == outcome::no_file) {
        mark_used(current, &texture->used);
        return;
    }
    // The picture is compared with the ROM's own palette, not with the one a palette file has
    // changed, so recolouring the palette alone does not make a texture count as edited.
    std::array<uint16_t, 256> dumped;
    for (unsigned i = 0; i < 256; ++i)
        dumped[i] = entry_own_colour(palette.old_palette, i);
    std::vector<uint16_t> own(kTextureSize);
    bool same = true;
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        own[k] = own_colour_of(pixels[k]);
        same = same && own[k] == dumped[current[k]];
    }
    if (same) {
        result.result = outcome::unchanged;
        mark_used(current, &texture->used);
        return;
    }
    // Matched by own colours: an entry of the pixel's own colour is exact,
    // the present one first, else the lowest. Transparent pixels whose
    // present entry is opaque go to the matching rule together.
    colour_numbers numbers;
    palette_use &use = texture->use;
    use.slots.resize(kTextureSize);
    std::vector<uint32_t> transparent_at;
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        const uint16_t present = entry_texel(palette.palette, current[k]);
        uint16_t entry = kNone;
        if (own[k] == texture_detail::kTransparentOwnColour) {
            if (!(present & 1))
                entry = current[k];
            else
                transparent_at.push_back(k);
        } else {
            // Keeping the present entry leaves the index alone even when a lower entry has the
            // same colour.
            entry = present == own[k] ? current[k] : palette.lookup.find(own[k]);
            if (entry == kNone)
                use.slots[k] = palette_use::kMissingColour | numbers.number(own[k], &use);
        }
        if (entry != kNone) {
            use.slots[k] = entry;
            texture->used.set(entry);
        }
    }
    if (!transparent_at.empty()) {
        std::vector<rgba_pixel> row(transparent_at.size());
        for (size_t n = 0; n < row.size(); ++n)
            row[n] = pixels[transparent_at[n]];
        std::vector<uint8_t> indices(row.size());
        // The gathered pixels are passed as an image one row high, and index n answers for pixel
        // transparent_at[n].
        rgba_to_ci8(row.data(), &palette.palette, static_cast<int32_t>(row.size()), 1, nullptr,
                    indices.data(), nullptr);
        for (size_t n = 0; n < row.size(); ++n) {
            const uint32_t k = transparent_at[n];
            if (!(entry_texel(palette.palette, indices[n]) & 1)) {
                use.slots[k] = indices[n];
                texture->used.set(indices[n]);
            } else {
                // The index found, though opaque, stays in the low byte as the fallback if the
                // palette gets no transparent entry.
                use.slots[k] = palette_use::kMissingTransparent | indices[n];
                use.needs_transparent = true;
            }
        }
    }
    result.result = outcome::changed;
}

// Run once all textures of the palette are read, as one missing from the count could lose its
// entries. When nothing is wanted the palette stays as it is.
bool plan_palette(import_plan *plan, planned_palette *palette, bool exact, bool verbose) {
    std::bitset<256> kept;
    for (unsigned i = 0; i < kCharacterEntries; ++i)
        kept[i] = palette->set_by_file[i];
    // The group's colours in order of first appearance; each texture's
    // colours by their place among them.
    std::vector<colour_count> needed;
    // Place of each colour in needed, kept between calls to spare refilling 65536 elements. If one
    // texture needs colours A and B and the next only B, needed is A, B and the places are 0, 1
    // and 1.
    static thread_local std::vector<uint16_t> position(kColours, kNone);
    std::vector<std::vector<uint16_t>> places(palette->count);
    bool needs_transparent = false;
    for (size_t t = 0; t < palette->count; ++t) {
        const planned_texture &texture = plan->textures[palette->first + t];
        kept |= texture.used;
        needs_transparent = needs_transparent || texture.use.needs_transparent;
        for (size_t c = 0; c < texture.use.colours.size(); ++c) {
            uint16_t &at = position[texture.use.colours[c]];
            if (at == kNone) {
                at = static_cast<uint16_t>(needed.size());
                needed.push_back({texture.use.colours[c], 0});
            }
            needed[at].count += texture.use.counts[c];
            places[t].push_back(at);
        }
    }
    // Resets just the elements touched. This must stay ahead of the returns below, or the next
    // palette on this thread would find stale places.
    for (const colour_count &c : needed)
        position[c.colour] = kNone;
    std::vector<unsigned> free_entries;
    for (unsigned i = 0; i < kCharacterEntries; ++i) {
        if (!kept[i])
            free_entries.push_back(i);
    }
    // All transparent pixels share one entry, so they add at most one: five colours and
    // transparency want six.
    const size_t wanted = needed.size() + (needs_transparent ? 1 : 0);
    if (wanted == 0)
        return true;
    const size_t room = free_entries.size();
    const bool fits = wanted <= room;
    const unsigned offset = static_cast<unsigned>(palette->offset);
    if (!fits && exact) {
        report_error("palette 0x%X: %u new %s not fit its %u free %s\n", offset,
                     static_cast<unsigned>(wanted), plural(wanted, "colour does", "colours do"),
                     static_cast<unsigned>(room), plural(room, "entry", "entries"));
        palette->failed = true;
        return false;
    }

    // The transparent kind first, then the colours: all of them when they
    // fit, else those the fit chooses with the kept and wheel colours fixed.
    size_t next = 0;
    // With no free entry transparent_entry is left alone, and the pixels fall back on the index in
    // their slot.
    if (needs_transparent && room > 0) {
        palette->transparent_entry = static_cast<int>(free_entries[next++]);
        set_entry(&palette->palette, free_entries[0], texture_detail::kTransparentOwnColour);
    }
    std::vector<uint16_t> chosen;
    if (fits) {
        for (const colour_count &c : needed)
            chosen.push_back(c.colour);
    } else {
        std::vector<uint16_t> fixed;
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t texel = entry_texel(palette->palette, i);
            // Free entries are left out because their old colours are about to be overwritten.
            if ((i >= kCharacterEntries || kept[i]) && (texel & 1))
                fixed.push_back(texel);
        }
        chosen = texture_detail::fit_free_colours(needed, fixed, room - next);
        // Holds the list to the entries left, so that the loop below cannot run past free_entries.
        chosen.resize(std::min(chosen.size(), room - next));
    }
    for (const uint16_t colour : chosen)
        set_entry(&palette->palette, free_entries[next++], colour);
    palette->new_colours = next;

    // Each colour's entry: its own when some entry has it, else the nearest.
    const entry_lookup lookup(palette->palette);
    std::vector<uint8_t> entry_of(needed.size());
    // Transparency that got no entry counts as one merged colour, though it adds nothing to the
    // largest distance.
    size_t merged = needs_transparent && palette->transparent_entry < 0 ? 1 : 0;
    uint32_t largest = 0;
    for (size_t n = 0; n < needed.size(); ++n) {
        // Inside this loop exact is the entry found, not the parameter.
        const uint16_t exact = lookup.find(needed[n].colour);
        if (exact != entry_lookup::kNone) {
            entry_of[n] = static_cast<uint8_t>(exact);
            continue;
        }
        uint32_t distance = 0;
        entry_of[n] = nearest_entry(palette->palette, needed[n].colour, &distance);
        largest = std::max(largest, distance);
        ++merged;
    }
    for (size_t t = 0; t < palette->count; ++t) {
        std::vector<uint8_t> &entries = plan->textures[palette->first + t].use.entries;
        // Appended in the order of the texture's own colours, so its colour number n finds its
        // entry at entries[n].
        for (const uint16_t at : places[t])
            entries.push_back(entry_of[at]);
    }
    if (fits && verbose) {
        report_progress("palette 0x%X: %u new %s in %u free %s\n", offset,
                        static_cast<unsigned>(wanted), plural(wanted, "colour", "colours"),
                        static_cast<unsigned>(room), plural(room, "entry", "entries"));
    } else if (!fits) {
        report_error(
            "Warning: palette 0x%X: %u of %u new colours do not fit its %u free %s and take the "
            "nearest colour (squared distance up to %u)\n",
            offset, static_cast<unsigned>(merged), static_cast<unsigned>(wanted),
            static_cast<unsigned>(room), plural(room, "entry", "entries"),
            static_cast<unsigned>(largest));
        if (verbose) {
            report_progress("palette 0x%X: %u colours merged into %u free %s\n", offset,
                            static_cast<unsigned>(wanted), static_cast<unsigned>(room),
                            plural(room, "entry", "entries"));
        }
    }
    return true;
}

// Needs the palette planned, since entries and transparent_entry come from there. Anything but a
// changed texture is left alone.
void finish_for_palette(planned_texture *texture, const planned_palette &palette) {
    texture_result &result = texture->result;
    if (result.result != outcome::changed)
        return;
    palette_use &use = texture->use;
    std::vector<uint8_t> indices(kTextureSize);
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        const uint16_t slot = use.slots[k];
        if (slot < 256) {
            indices[k] = static_cast<uint8_t>(slot);
        } else if (slot & palette_use::kMissingColour) {
            indices[k] = use.entries[slot & ~palette_use::kMissingColour];
        } else {
            indices[k] = palette.transparent_entry >= 0
                             ? static_cast<uint8_t>(palette.transparent_entry)
                             : static_cast<uint8_t>(slot);
        }
    }
    std::vector<uint16_t> own;
    // Only the fit needs the own colours, and they must be taken before use is emptied below.
    if (texture->job.fit)
        own = own_colours(use, palette.palette);
    use = palette_use();
    uint8_t current[kTextureSize];
    const texture_job &job = texture->job;
    // Edited colours can still end in the old indices, for example when they merge into the
    // entries already there. The fingerprint spares most textures the second read; the full
    // comparison is needed since different indices may share one.
    if (rom::indices_fingerprint(indices.data(), kTextureSize) == result.old_fingerprint &&
        rom::read_indices(job.rom, job.rom_size, job.block, current) &&
        std::memcmp(current, indices.data(), kTextureSize) == 0) {
        result.result = outcome::unchanged;
        return;
    }
    result.result =
        pack_texture(job, palette.palette, indices, own.empty() ? nullptr : own.data(), &result)
            ? outcome::changed
            : outcome::failed;
}

}  // namespace rivtex::import
