#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "texture/texture.h"
#include "texture/texture_internal.h"

namespace {

using namespace rivtex::texture_detail;

constexpr int kEntries = 256;

// An 8-bit channel's 5-bit value when RGBA16 decodes to it; only such
// channels can match an entry exactly.
constexpr uint8_t kNotDecoded = 0xFF;
constexpr std::array<uint8_t, 256> kDecodedTo5 = [] {
    std::array<uint8_t, 256> table{};
    table.fill(kNotDecoded);
    for (uint8_t v = 0; v < 32; ++v)
        table[kScale5To8[v]] = v;
    return table;
}();

// A channel's part of the texel whose entry decodes to it, placed as RGBA16
// places it, or kNoTexel for a channel no entry decodes to: or-ing the three
// parts and the alpha bit gives the texel, or a value with kNoTexel set.
constexpr uint32_t kNoTexel = 1u << 16;
constexpr std::array<uint32_t, 256> texel_parts(int shift) {
    std::array<uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = kDecodedTo5[c] == kNotDecoded ? kNoTexel
                                                 : static_cast<uint32_t>(kDecodedTo5[c]) << shift;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kRedPart = texel_parts(11);
constexpr std::array<uint32_t, 256> kGreenPart = texel_parts(6);
constexpr std::array<uint32_t, 256> kBluePart = texel_parts(1);

// The 5-bit value whose decoded channel is nearest an 8-bit one, with bit 7
// set where two are equally near.
constexpr uint8_t kTie = 0x80;
constexpr std::array<uint8_t, 256> kNearest5 = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        int best = 0, best_distance = 1 << 20;
        bool tie = false;
        for (int v = 0; v < 32; ++v) {
            const int d = (c - kScale5To8[v]) * (c - kScale5To8[v]);
            if (d < best_distance) {
                best = v;
                best_distance = d;
                tie = false;
            } else if (d == best_distance) {
                tie = true;
            }
        }
        table[c] = static_cast<uint8_t>(best | (tie ? kTie : 0));
    }
    return table;
}();

bool is_opaque(const rgba_pixel &pixel) {
    return pixel.alpha >= 128;
}

int32_t squared_distance(const rgba_pixel &a, const rgba_pixel &b) {
    const int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

// The texel a pixel would have to be for an entry to give exactly its
// colour and kind, or nothing when some channel is no decoded value.
std::optional<uint16_t> texel_of(const rgba_pixel &pixel) {
    const uint8_t r = kDecodedTo5[pixel.red], g = kDecodedTo5[pixel.green],
                  b = kDecodedTo5[pixel.blue];
    if (r == kNotDecoded || g == kNotDecoded || b == kNotDecoded)
        return std::nullopt;
    return static_cast<uint16_t>(r << 11 | g << 6 | b << 1 | (is_opaque(pixel) ? 1 : 0));
}

// The lowest entry of each texel value the palette holds: an open-addressed
// table of twice as many slots as entries, made anew for each palette. Small
// enough (2 KiB) to stay in the cache and to cost nothing to clear, where a
// table over every texel value would take 128 KiB on each thread.
class texel_table {
  public:
    // Entries must come in index order.
    void insert(uint16_t texel, uint8_t index) {
        entries_[index] = texel;
        for (uint32_t at = hash(texel);; at = (at + 1) % kSlots) {
            slot &s = slots_[at];
            if (!s.used) {
                s = {texel, index, true};
                return;
            }
            if (s.texel == texel)
                return;
        }
    }

    uint16_t entry(uint8_t index) const { return entries_[index]; }

    // At most half the slots are used, so a free one ends every probe.
    std::optional<uint8_t> find(uint16_t texel) const {
        for (uint32_t at = hash(texel);; at = (at + 1) % kSlots) {
            const slot &s = slots_[at];
            if (!s.used)
                return std::nullopt;
            if (s.texel == texel)
                return s.index;
        }
    }

  private:
    static constexpr uint32_t kSlotBits = 9;
    static constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
    static_assert(kSlots >= 2 * kEntries);

    struct slot {
        uint16_t texel = 0;
        uint8_t index = 0;
        bool used = false;
    };
    static uint32_t hash(uint16_t texel) {
        return uint32_t{texel} * 0x9E3779B1u >> (32 - kSlotBits);
    }

    std::array<slot, kSlots> slots_{};
    std::array<uint16_t, kEntries> entries_{};
};

// The entries a nearest search may choose.
enum search_set { kOpaqueEntries, kTransparentEntries, kAllEntries, kSearchSets };

// What one pixel is given.
struct pick {
    uint8_t index;
    bool exact;
    int32_t error;  // squared RGB distance, for an inexact pick
};

// One palette, decoded once, and the nearest entries found so far.
class matcher {
  public:
    explicit matcher(const ci_palette &palette) {
        for (int i = 0; i < kEntries; ++i) {
            const uint8_t high = palette.texels[2 * i], low = palette.texels[2 * i + 1];
            colours_[i] = decode_rgba16(high, low);
            texels_.insert(static_cast<uint16_t>(high << 8 | low), static_cast<uint8_t>(i));
            red_[i] = colours_[i].red;
            green_[i] = colours_[i].green;
            blue_[i] = colours_[i].blue;
            const bool opaque = (low & 1) != 0;
            has_opaque_ = has_opaque_ || opaque;
            has_transparent_ = has_transparent_ || !opaque;
            key_base_[kOpaqueEntries][i] = (opaque ? 0 : kOutside << 8) | i;
            key_base_[kTransparentEntries][i] = (opaque ? kOutside << 8 : 0) | i;
            key_base_[kAllEntries][i] = i;
        }
        nearest_keys_.fill(0);
    }

    uint16_t entry_texel(uint8_t index) const { return texels_.entry(index); }
    // The lowest entry of the texel; texel may have kNoTexel set.
    std::optional<uint8_t> entry_of(uint32_t texel) const {
        return texel < kNoTexel ? texels_.find(static_cast<uint16_t>(texel)) : std::nullopt;
    }

    // The pick of a pixel that does not take its preferred entry; a
    // function of its red, green, blue and kind alone.
    pick match(const rgba_pixel &pixel) {
        const bool opaque = is_opaque(pixel);
        if (opaque && has_opaque_) {
            if (const std::optional<uint8_t> index = exact_entry(pixel))
                return {*index, true, 0};
            const uint8_t index = nearest(kOpaqueEntries, pixel);
            return {index, false, squared_distance(colours_[index], pixel)};
        }
        if (!opaque && has_transparent_) {
            if (const std::optional<uint8_t> index = exact_entry(pixel))
                return {*index, true, 0};
            return {nearest(kTransparentEntries, pixel), true, 0};
        }
        const uint8_t index = nearest(kAllEntries, pixel);
        return {index, false, squared_distance(colours_[index], pixel)};
    }

  private:
    // Larger than any squared distance of 8-bit channels (3 x 255^2), so an
    // entry outside the set is never the nearest.
    static constexpr int32_t kOutside = 1 << 20;
    static constexpr uint32_t kNearestSlots = 1024;

    std::optional<uint8_t> exact_entry(const rgba_pixel &pixel) const {
        const std::optional<uint16_t> texel = texel_of(pixel);
        return texel ? texels_.find(*texel) : std::nullopt;
    }

    // Least distance, lowest index on ties. Remembered per colour and set in
    // a small direct-mapped cache, since inexact colours tend to repeat.
    uint8_t nearest(search_set set, const rgba_pixel &pixel) {
        if (const std::optional<uint8_t> index = nearest_on_grid(set, pixel))
            return *index;
        const uint32_t key = 1u << 26 | uint32_t{set} << 24 | uint32_t{pixel.red} << 16 |
                             uint32_t{pixel.green} << 8 | pixel.blue;
        const uint32_t slot = (key * 0x9E3779B1u) >> 22;
        if (nearest_keys_[slot] == key)
            return nearest_indices_[slot];
        const uint8_t index = search(set, pixel);
        nearest_keys_[slot] = key;
        nearest_indices_[slot] = index;
        return index;
    }

    // Every entry decodes to a point of the grid of decoded 5-bit channels.
    // When the grid point nearest the pixel is unique (no channel halfway
    // between two decoded values) and an entry of the set lies on it, that
    // entry is nearer than any entry elsewhere, and the lowest entry of its
    // texel is the lowest among the nearest. Entries of either kind share a
    // point but not a texel, so the search of all entries does not use this.
    std::optional<uint8_t> nearest_on_grid(search_set set, const rgba_pixel &pixel) const {
        if (set == kAllEntries)
            return std::nullopt;
        const uint8_t r = kNearest5[pixel.red], g = kNearest5[pixel.green],
                      b = kNearest5[pixel.blue];
        if ((r | g | b) & kTie)
            return std::nullopt;
        const uint16_t texel =
            static_cast<uint16_t>(r << 11 | g << 6 | b << 1 | (set == kOpaqueEntries ? 1 : 0));
        return texels_.find(texel);
    }

    // The distance and the index in one key, distance << 8 | index, so that
    // one minimum over all entries gives the least distance and, among
    // equals, the lowest index. Fixed bounds and no branch let the compiler
    // vectorise the loop; each square fits 16 bits, which makes that cheap.
    uint8_t search(search_set set, const rgba_pixel &pixel) const {
        const std::array<int32_t, kEntries> &base = key_base_[set];
        int32_t least = INT32_MAX;
        for (int i = 0; i < kEntries; ++i) {
            const uint16_t r = square(red_[i] - pixel.red), g = square(green_[i] - pixel.green),
                           b = square(blue_[i] - pixel.blue);
            least = std::min(least, ((int32_t{r} + g + b) << 8) + base[i]);
        }
        return static_cast<uint8_t>(least);
    }

    static uint16_t square(int difference) {
        const auto d = static_cast<int16_t>(difference);
        return static_cast<uint16_t>(d * d);
    }

    std::array<rgba_pixel, kEntries> colours_;
    std::array<int16_t, kEntries> red_, green_, blue_;
    // Per search set: the entry's index, plus kOutside << 8 for entries
    // outside the set.
    std::array<std::array<int32_t, kEntries>, kSearchSets> key_base_;
    texel_table texels_;
    bool has_opaque_ = false;
    bool has_transparent_ = false;
    // Key 0 is never a real key: they all have bit 26 set.
    std::array<uint32_t, kNearestSlots> nearest_keys_;
    std::array<uint8_t, kNearestSlots> nearest_indices_;
};

// The pixels in order; with kPrefer, prefer holds one entry a pixel.
template <bool kPrefer>
void match_pixels(matcher &palette_matcher, const rgba_pixel *pixels, uint32_t count, int32_t width,
                  const uint8_t *prefer, uint8_t *indices, ci_match &result) {
    for (uint32_t k = 0; k < count; ++k) {
        const rgba_pixel &pixel = pixels[k];
        // Entries of the pixel's texel are of its colour and kind, so the
        // usual cases take a comparison and a look-up; the rule's other
        // cases are the matcher's.
        const uint32_t texel = kRedPart[pixel.red] | kGreenPart[pixel.green] |
                               kBluePart[pixel.blue] | (is_opaque(pixel) ? 1 : 0);
        if constexpr (kPrefer) {
            // The preferred entry is of the pixel's colour and kind, or both
            // are transparent (bit 0 clear in each).
            const uint32_t preferred = palette_matcher.entry_texel(prefer[k]);
            if (texel == preferred || ((texel | preferred) & 1) == 0) {
                indices[k] = prefer[k];
                ++result.exact;
                continue;
            }
        }
        if (const std::optional<uint8_t> index = palette_matcher.entry_of(texel)) {
            indices[k] = *index;
            ++result.exact;
            continue;
        }
        const pick p = palette_matcher.match(pixel);
        indices[k] = p.index;
        if (p.exact) {
            ++result.exact;
            continue;
        }
        ++result.inexact;
        result.max_error = std::max(result.max_error, static_cast<uint32_t>(p.error));
        if (result.first_x < 0) {
            result.first_x = static_cast<int32_t>(k % static_cast<uint32_t>(width));
            result.first_y = static_cast<int32_t>(k / static_cast<uint32_t>(width));
        }
    }
}

}  // namespace

extern "C" int32_t rgba_to_ci8(const rgba_pixel *pixels, const ci_palette *palette, int32_t width,
                               int32_t height, const uint8_t *prefer, uint8_t *indices,
                               ci_match *match) {
    const std::optional<uint32_t> count = checked_pixel_count(width, height, sizeof(rgba_pixel));
    if (!count)
        return -1;
    ci_match result = {0, 0, 0, -1, -1};
    if (*count > 0) {
        matcher palette_matcher(*palette);
        if (prefer) {
            match_pixels<true>(palette_matcher, pixels, *count, width, prefer, indices, result);
        } else {
            match_pixels<false>(palette_matcher, pixels, *count, width, prefer, indices, result);
        }
    }
    if (match)
        *match = result;
    return 0;
}
