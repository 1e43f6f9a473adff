/*
 * Maps RGBA pixels to indices into a 256-entry palette by plain search and tallies how well they
 * matched. The palette is first decoded and split into opaque and transparent entries; each pixel
 * is then looked up among the entries of its own kind, with a preferred index taking precedence
 * where the rule allows. The result holds one index per pixel plus the match statistics.
 */
#include "texture/testing/ci_match_reference.h"

#include <algorithm>

namespace rivtex::testing {

namespace {

// Entries are two bytes, high byte first; the alpha bit is the lowest bit of the second.
bool opaque_entry(const ci_palette &palette, int n) {
    return (palette.texels[2 * n + 1] & 1) != 0;
}

// Squared RGB distance without alpha. Its maximum, 3 * 255 * 255 = 195075, fits easily.
int32_t distance(const rgba_pixel &a, const rgba_pixel &b) {
    const int32_t dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

bool same_rgb(const rgba_pixel &a, const rgba_pixel &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The entry of least distance among those listed (ascending), the first on ties.
int nearest(const std::vector<rgba_pixel> &colours, const std::vector<int> &entries,
            const rgba_pixel &pixel) {
    int best = entries.front();
    for (const int n : entries) {
        if (distance(colours[n], pixel) < distance(colours[best], pixel))
            best = n;
    }
    return best;
}

}  // namespace

// The division truncates: a channel of 16 gives 4080 / 31 = 131.
rgba_pixel reference_entry_colour(const ci_palette &palette, int n) {
    const uint32_t texel = uint32_t{palette.texels[2 * n]} << 8 | palette.texels[2 * n + 1];
    const auto channel = [](uint32_t v) { return static_cast<uint8_t>(v * 255 / 31); };
    return rgba_pixel{channel(texel >> 11 & 31), channel(texel >> 6 & 31), channel(texel >> 1 & 31),
                      static_cast<uint8_t>((texel & 1) ? 255 : 0)};
}

ci_match_result reference_rgba_to_ci8(const rgba_pixel *pixels, const ci_palette &palette,
                                      uint32_t width, uint32_t height, const uint8_t *prefer) {
    std::vector<rgba_pixel> colours;
    std::vector<int> all, opaque, transparent;
    for (int n = 0; n < 256; ++n) {
        colours.push_back(reference_entry_colour(palette, n));
        all.push_back(n);
        (opaque_entry(palette, n) ? opaque : transparent).push_back(n);
    }
    ci_match_result result;
    // Widened before multiplying, so the product can't wrap at 32 bits.
    const uint64_t count = uint64_t{width} * height;
    for (uint64_t k = 0; k < count; ++k) {
        const rgba_pixel pixel = pixels[k];
        const bool opaque_pixel = pixel.alpha >= 128;
        const std::vector<int> &kind = opaque_pixel ? opaque : transparent;
        std::vector<int> same;
        for (const int n : kind) {
            if (same_rgb(colours[n], pixel))
                same.push_back(n);
        }
        const bool preferred_kind = prefer && opaque_entry(palette, prefer[k]) == opaque_pixel;
        const bool preferred_same =
            prefer && std::find(same.begin(), same.end(), prefer[k]) != same.end();
        int index;
        bool exact = true;
        // No entry has the pixel's kind, so one of the other kind is used and the match is inexact
        // even if the RGB agrees.
        if (kind.empty()) {
            index = nearest(colours, all, pixel);
            exact = false;
        } else if (opaque_pixel) {
            // An opaque pixel takes the preferred index only if that entry is opaque and has the
            // same RGB.
            if (preferred_same) {
                index = prefer[k];
            } else if (!same.empty()) {
                index = same.front();
            } else {
                index = nearest(colours, kind, pixel);
                exact = false;
            }
        } else if (preferred_kind) {
            // For a transparent pixel the preferred entry need only be transparent. Its colour
            // doesn't matter, and neither does that of the nearest entry below: both count as
            // exact.
            index = prefer[k];
        } else if (!same.empty()) {
            index = same.front();
        } else {
            index = nearest(colours, kind, pixel);
        }
        result.indices.push_back(static_cast<uint8_t>(index));
        if (exact) {
            ++result.match.exact;
            continue;
        }
        ++result.match.inexact;
        result.match.max_error = std::max<uint32_t>(
            result.match.max_error, static_cast<uint32_t>(distance(colours[index], pixel)));
        // The initial -1 marks that no inexact pixel has been seen, so only the first one is
        // recorded.
        if (result.match.first_x < 0) {
            result.match.first_x = static_cast<int32_t>(k % width);
            result.match.first_y = static_cast<int32_t>(k / width);
        }
    }
    return result;
}

}  // namespace rivtex::testing
