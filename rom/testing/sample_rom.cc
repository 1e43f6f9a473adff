/*
 * Builds a synthetic ROM image in memory and then reads it back to prove that the scanner finds
 * what was placed. build_rom writes the header and palettes at fixed offsets, cuts the scan range
 * into eight stretches between the character palettes, and draws, packs and spaces a share of the
 * textures in each. The drawings take their randomness from generators seeded by the options and a
 * running texture number. The palette builders and draw_kart share one numbering of colour
 * indices, so they must change together. The last two functions serve to alter an image or texture
 * afterwards.
 */
#include "rom/testing/sample_rom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mio0/mio0.h"
#include "rom/rom.h"

namespace rivtex::sample {

namespace {

constexpr uint32_t kTextureBytes = kTextureSide * kTextureSide;

// splitmix64: small, fast and the same on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // is at least 0 and below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // n must be positive, as it is the divisor; the result runs from 0 to n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

struct rgb {
    double r, g, b;
};

rgb mix(rgb a, rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Packs five bits each of red, green and blue from the top down, with opacity in bit 0. Channels
// are clamped and then rounded: {1, 0.5, 0} opaque gives 31, 16 and 0, so the texel is 0xFC01,
// stored as FC 01.
void put_rgba16(std::vector<uint8_t> &out, rgb c, bool opaque) {
    auto five = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 31.0));
    };
    const uint32_t texel = five(c.r) << 11 | five(c.g) << 6 | five(c.b) << 1 | (opaque ? 1 : 0);
    out.push_back(static_cast<uint8_t>(texel >> 8));
    out.push_back(static_cast<uint8_t>(texel));
}

// A ramp of 63 shades from dark to light.
void put_ramp(std::vector<uint8_t> &out, rgb base, rgb light) {
    const rgb dark = mix({0, 0, 0}, base, 0.25);
    for (int i = 0; i < 63; ++i) {
        const double t = i / 62.0;
        // The ramp bends at the base colour: steps 0 to 43 rise from a quarter-strength base, and
        // steps 44 to 62 go on towards the light colour, reached at t = 1.
        put_rgba16(out, t < 0.7 ? mix(dark, base, t / 0.7) : mix(base, light, (t - 0.7) / 0.3),
                   true);
    }
}

constexpr rgb kFamilies[8] = {
    {0.90, 0.12, 0.10}, {0.15, 0.30, 0.95}, {0.15, 0.80, 0.20}, {0.95, 0.85, 0.10},
    {0.60, 0.20, 0.85}, {1.00, 0.50, 0.10}, {0.10, 0.80, 0.85}, {0.95, 0.40, 0.70},
};

uint32_t align4(uint32_t value) {
    return (value + 3) & ~uint32_t{3};
}

void put_be32(std::vector<uint8_t> &bytes, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The buffer starts at the worst-case size and shrinks to the length returned. A length of 0 or
// less yields an empty block, which build_rom notices only in scan_matches, where the block is
// missing from the catalogue.
std::vector<uint8_t> compress(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(data.size()));
    const int32_t length =
        mio0_compress(data.data(), static_cast<int32_t>(data.size()), block.data());
    block.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return block;
}

struct area {
    uint32_t begin, end;
};

// Where the blocks of each palette stretch may lie: a block belongs to the
// first character palette at or after its offset, and must overlap none.
std::array<area, 8> stretch_windows() {
    std::array<area, 8> windows;
    for (size_t s = 0; s < windows.size(); ++s) {
        // The first stretch opens at the scan start, the others right after the preceding palette.
        // Each ends where the next palette begins, except the last, which ends at kScanEnd.
        const uint32_t begin =
            s == 0 ? kScanStart : align4(character_palettes[s - 1] + kCharacterPaletteSize);
        const uint32_t end = s + 1 < windows.size() ? character_palettes[s] : kScanEnd;
        windows[s] = {begin, end};
    }
    return windows;
}

// Blocks per stretch, in proportion to its room, at least one each when
// there are enough blocks, so that every palette switch shows.
std::array<uint32_t, 8> share_blocks(uint32_t blocks, const std::array<area, 8> &windows) {
    std::array<uint32_t, 8> counts{};
    uint64_t room = 0;
    for (const area &w : windows)
        room += w.end - w.begin;
    uint32_t given = 0;
    for (size_t s = 0; s < windows.size(); ++s) {
        // The product is taken in 64 bits because a large block count times a stretch's width can
        // exceed 32. The division rounds down, so the shares may add up to less than the total.
        counts[s] =
            static_cast<uint32_t>(uint64_t{blocks} * (windows[s].end - windows[s].begin) / room);
        if (blocks >= windows.size() && counts[s] == 0)
            counts[s] = 1;
        given += counts[s];
    }
    // Hands out what the rounding lost, one block at a time from the first stretch on.
    for (size_t s = 0; given < blocks; s = (s + 1) % counts.size(), ++given)
        ++counts[s];
    // Raising zeros to one can overshoot the total, so the surplus is taken back from the last
    // stretch towards the first, sparing counts of one. With 8 blocks and rounded shares 5, 1, 1,
    // 0, 0, 0, 0, 0, the total becomes 12 and stretch 0 drops from 5 to 1. The inner loop ends
    // because an overshoot needs at least 8 blocks, so some count is still above one.
    for (size_t s = counts.size(); given > blocks; --given) {
        s = (s + counts.size() - 1) % counts.size();
        while (counts[s] <= 1)
            s = (s + counts.size() - 1) % counts.size();
        --counts[s];
    }
    return counts;
}

// Scans the image as the commands do and checks that it finds exactly the
// blocks placed, so a stray "MIO0" in the data cannot go unnoticed.
bool scan_matches(const rom_image &image) {
    const auto size = static_cast<uint32_t>(image.bytes.size());
    const rom::catalogue found = rom::read_catalogue(image.bytes.data(), size, kWheelPalette);
    if (found.status != rom::block_status::ok || found.blocks.size() != image.blocks.size())
        return false;
    std::vector<uint8_t> texture(kTextureBytes);
    for (size_t i = 0; i < found.blocks.size(); ++i) {
        // Blocks are compared pairwise, which relies on build_rom placing them in rising offset
        // order. Comparing the unpacked indices with the drawing also checks that compression lost
        // nothing.
        if (found.blocks[i].offset != image.blocks[i].offset ||
            !rom::read_indices(image.bytes.data(), size, found.blocks[i], texture.data()) ||
            texture != image.blocks[i].indices) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order of the calls fixes the entry numbers that draw_kart uses: 1 + 63 + 63 + 1 + 63 + 1 =
// 192 entries. Masking with 7 keeps the family lookup in range, so index 8 gives family 0 again.
std::vector<uint8_t> character_palette(int index) {
    const rgb base = kFamilies[index & 7];
    std::vector<uint8_t> out;
    out.reserve(kCharacterPaletteSize);
    put_rgba16(out, {0, 0, 0}, false);                           // 0: background
    put_ramp(out, base, mix(base, {1, 1, 1}, 0.6));              // 1 to 63: body
    put_ramp(out, mix(base, {1, 1, 1}, 0.55), {1, 1, 1});        // 64 to 126: stripe
    put_rgba16(out, {1, 1, 1}, true);                            // 127: highlight
    put_ramp(out, mix(base, {0.2, 0.2, 0.25}, 0.6), {1, 1, 1});  // 128 to 190: helmet
    put_rgba16(out, {0.05, 0.05, 0.05}, true);                   // 191: visor
    return out;
}

std::vector<uint8_t> wheel_palette() {
    std::vector<uint8_t> out;
    out.reserve(kWheelPaletteSize);
    for (int i = 0; i < 64; ++i) {
        // Brightness climbs evenly from 0.06 to 0.86. Entry i here is colour index 192 + i in a
        // texture.
        const double v = 0.06 + 0.8 * i / 63.0;
        put_rgba16(out, {v, v, v * 1.02}, true);
    }
    return out;
}

std::vector<uint8_t> draw_kart(uint32_t seed) {
    // The order of the draws from this generator is part of the picture: adding or moving one
    // changes every later value for the same seed. The centre falls on x 30 to 34 and y 34 to 36,
    // the half width is 15 to 18, the half length 19 to 22, and the tilt stays within 0.175
    // radians.
    Random random(seed * 0x2545F4914F6CDD1Dull + 7);
    const double cx = 32 + random.below(5) - 2;
    const double cy = 35 + random.below(3) - 1;
    const double half_width = 15 + random.below(4);
    const double half_length = 19 + random.below(4);
    const double tilt = (random.unit() - 0.5) * 0.35;
    const double light = random.unit() * 0.6 - 0.3;
    const double ct = std::cos(tilt), st = std::sin(tilt);
    // Yields 0 to 62, one step for each entry of a 63-shade ramp, so 64 + shade ends at 126 and
    // 128 + shade at 190, short of the single entries 127 and 191.
    auto shade = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * 62.0); };

    std::vector<uint8_t> indices(kTextureBytes, 0);
    for (int y = 0; y < kTextureSide; ++y) {
        for (int x = 0; x < kTextureSide; ++x) {
            // Takes the pixel's centre relative to the kart and turns it by the tilt into the
            // kart's own axes, u across and v along. The parts below are drawn in the order
            // wheels, body, helmet, and a later one overwrites the index of an earlier one.
            const double px = x + 0.5 - cx, py = y + 0.5 - cy;
            const double u = px * ct + py * st, v = -px * st + py * ct;
            int index = 0;
            // Wheels stick out on both sides, front and back.
            for (const double wy : {-half_length + 5, half_length - 5}) {
                for (const double wx : {-half_width - 1, half_width + 1}) {
                    const double d = std::pow((u - wx) / 4.5, 2) + std::pow((v - wy) / 6.5, 2);
                    if (d > 1)
                        continue;
                    // Inside the wheel v - wy stays within 6.5 of zero, so the floored sum runs
                    // from 13 to 26 and the bands at 15, 18, 21 and 24 are darkened as tread.
                    const bool tread = static_cast<int>(std::floor(v - wy + 20)) % 3 == 0;
                    index = 192 + shade(0.25 + 0.55 * (1 - d) - (tread ? 0.2 : 0) +
                                        0.2 * (wx < 0 ? -light : light));
                }
            }
            const double nu = u / half_width, nv = v / half_length;
            // Fourth powers make the outline a rectangle with rounded corners instead of an
            // ellipse.
            const double body = std::pow(std::fabs(nu), 4) + std::pow(std::fabs(nv), 4);
            if (body <= 1) {
                const double lit = 0.75 - 0.35 * nv - light * nu - 0.25 * body;
                index = std::fabs(u) < 2.5 ? 64 + shade(lit) : 1 + shade(lit);
                // About one body pixel in 24 moves to the neighbouring shade. Index 1 moves up,
                // because one lower would be the transparent entry 0.
                if (random.below(24) == 0)
                    index += index > 1 ? -1 : 1;  // a little grain
            }
            const double hu = u / 7.0, hv = (v + 2) / 7.0;
            const double helmet = hu * hu + hv * hv;
            if (helmet <= 1) {
                const bool visor = hv < -0.35 && std::fabs(hu) < 0.7;
                index = visor ? 191 : 128 + shade(0.9 - 0.6 * helmet - 0.3 * (hu + hv) * 0.5);
            }
            indices[static_cast<size_t>(y) * kTextureSide + static_cast<size_t>(x)] =
                static_cast<uint8_t>(index);
        }
    }
    return indices;
}

bool build_rom(const rom_options &options, rom_image *image, std::string *error) {
    // Must come first: the copies to fixed offsets below do no bounds check of their own.
    if (options.image_size < kMinRomSize) {
        char text[64];
        std::snprintf(text, sizeof text, "the image must hold at least 0x%X bytes",
                      static_cast<unsigned>(kMinRomSize));
        *error = text;
        return false;
    }
    // Clears both members, so an image object can be reused. A later failure returns false with
    // the image partly filled.
    image->bytes.assign(options.image_size, 0);
    image->blocks.clear();
    put_be32(image->bytes, 0, kHeaderWord);
    std::fill_n(image->bytes.begin() + 0x20, 20, ' ');
    std::copy_n(kImageName, std::strlen(kImageName), image->bytes.begin() + 0x20);
    std::copy_n(kGameCode, 4, image->bytes.begin() + 0x3B);
    for (size_t s = 0; s < character_palettes.size(); ++s) {
        const std::vector<uint8_t> palette = character_palette(static_cast<int>(s));
        std::copy(palette.begin(), palette.end(), image->bytes.begin() + character_palettes[s]);
    }
    const std::vector<uint8_t> wheels = wheel_palette();
    std::copy(wheels.begin(), wheels.end(), image->bytes.begin() + kWheelPalette);

    const std::array<area, 8> windows = stretch_windows();
    const std::array<uint32_t, 8> counts = share_blocks(options.blocks, windows);
    const area wheel_area = {kWheelPalette, kWheelPalette + kWheelPaletteSize};
    uint32_t texture_number = 0;
    for (size_t s = 0; s < windows.size(); ++s) {
        std::vector<placed_block> pending;
        std::vector<std::vector<uint8_t>> packed;
        uint64_t used = 0;
        for (uint32_t i = 0; i < counts[s]; ++i) {
            // Texture numbers run on across the stretches. Seed 1 draws from 7919, 7920 and so on,
            // and meets seed 2's first drawing, 15838, only at texture 7919.
            pending.push_back({0, draw_kart(options.seed * 7919u + texture_number++)});
            packed.push_back(compress(pending.back().indices));
            used += align4(static_cast<uint32_t>(packed.back().size()));
        }
        const area w = windows[s];
        // The stretch holding the wheel palette loses more than the palette itself. A block that
        // would touch the palette moves behind it whole, which can leave a hole of almost one
        // block in front, and the 4 covers alignment.
        const uint64_t reserved = w.begin <= wheel_area.begin && wheel_area.end <= w.end
                                      ? kWheelPaletteSize + 4 + MIO0_MAX_BLOCK_SIZE(kTextureBytes)
                                      : 0;
        if (used + reserved > w.end - w.begin) {
            *error = "too many blocks for the scan range";
            return false;
        }
        // Spread the blocks evenly over the stretch.
        const uint32_t gap =
            static_cast<uint32_t>((w.end - w.begin - used - reserved) / (counts[s] + 1)) & ~3u;
        // Free room is divided by one more than the block count, so three blocks get four gaps,
        // including one before the first and one after the last. Rounding the gap down to a
        // multiple of 4 keeps the offsets aligned.
        uint32_t at = w.begin + gap;
        for (size_t i = 0; i < pending.size(); ++i) {
            const auto length = static_cast<uint32_t>(packed[i].size());
            // The usual overlap test for half-open ranges: a block that ends exactly where the
            // palette begins stays put.
            if (at < wheel_area.end && at + length > wheel_area.begin)
                at = align4(wheel_area.end);
            if (at + length > w.end) {
                *error = "too many blocks for the scan range";
                return false;
            }
            std::copy(packed[i].begin(), packed[i].end(), image->bytes.begin() + at);
            // The offset must be set before the entry is moved into the image's list.
            pending[i].offset = at;
            image->blocks.push_back(std::move(pending[i]));
            at = align4(at + length) + gap;
        }
    }
    if (!scan_matches(*image)) {
        *error = "the scan of the built image does not find the blocks placed";
        return false;
    }
    return true;
}

void give_distinct_palettes(std::vector<uint8_t> *bytes) {
    auto put = [&](uint32_t at, uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            // Entry n gets colour 127 * n, at most 32385 for n = 255, so the mask cuts nothing off
            // and no two entries match. Entry 1 becomes texel 0x00FF and entry 192 becomes 0xBE81.
            // Only entry 0 has its opacity bit clear.
            const uint32_t colour = (first + i) * 127 & 0x7FFF;
            const uint32_t texel = colour << 1 | (first + i == 0 ? 0 : 1);
            (*bytes)[at + 2 * i] = static_cast<uint8_t>(texel >> 8);
            (*bytes)[at + 2 * i + 1] = static_cast<uint8_t>(texel);
        }
    };
    for (const uint32_t at : character_palettes)
        put(at, 0, 192);
    // Numbering goes on at 192, so the wheel colours differ from all the character colours.
    put(kWheelPalette, 192, 64);
}

uint8_t other_index(uint8_t index) {
    // Flipping the lowest bit swaps neighbours, 2 with 3 up to 188 with 189, and a second call
    // undoes it. Indices 0, 1 and 190 upwards stay as they are, so transparent pixels stay
    // transparent and wheel pixels keep their half.
    return index >= 2 && index < 190 ? static_cast<uint8_t>(index ^ 1) : index;
}

}  // namespace rivtex::sample
