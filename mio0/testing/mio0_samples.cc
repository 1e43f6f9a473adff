/*
 * Builds test data from a seeded std::mt19937, so the order and number of draws are part of each
 * result: adding, dropping or moving a draw changes the bytes that follow it. sprites passes one
 * generator through draw_sprite for each sprite in turn, so a larger count with the same seed
 * begins with the same sprites. The other generators seed an engine of their own on each call, and
 * periodic gets its pattern from random_bytes.
 */
#include "mio0/testing/mio0_samples.h"

#include <random>

namespace rivtex::mio0_samples {

namespace {

// std::mt19937's sequence is fixed by the standard, unlike the distributions.
class Draw {
  public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    // The bound must not be 0, as it is the divisor.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
    // Both ends are included.
    int32_t between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(below(static_cast<uint32_t>(high - low + 1)));
    }

  private:
    std::mt19937 engine_;
};

void draw_sprite(Draw &draw, uint8_t *texels) {
    const int32_t side = static_cast<int32_t>(kSpriteSide);
    const uint8_t background = draw.below(4) == 0 ? static_cast<uint8_t>(draw.below(256)) : 0;
    for (size_t i = 0; i < kSpriteSize; ++i)
        texels[i] = background;

    const int32_t shapes = draw.between(2, 4);
    for (int32_t s = 0; s < shapes; ++s) {
        // An ellipse shaded in bands along a light direction, with an outline.
        const int32_t cx = draw.between(12, side - 13);
        // Centres lie 12 to 51 while radii reach 20, so a shape can run past the border; the loops
        // visit only texels of the sprite, which clips it.
        const int32_t cy = draw.between(12, side - 13);
        const int32_t rx = draw.between(5, 20);
        const int32_t ry = draw.between(5, 20);
        // A multiple of 8 from 8 to 240. The outline takes base - 1 and the shades base to base +
        // 6, so a shape's colours stay within 7 to 246 and do not wrap.
        const int32_t base = static_cast<int32_t>(draw.below(30)) * 8 + 8;
        const int32_t lx = draw.between(-3, 3);
        const int32_t ly = draw.between(-3, 3);
        const uint8_t outline = static_cast<uint8_t>(base - 1);
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                const int32_t dx = x - cx;
                const int32_t dy = y - cy;
                // The ellipse equation multiplied through by rx * rx * ry * ry, which keeps the
                // test in whole numbers.
                const int64_t inside = int64_t{dx} * dx * ry * ry + int64_t{dy} * dy * rx * rx;
                const int64_t edge = int64_t{rx} * rx * ry * ry;
                if (inside > edge)
                    continue;
                uint8_t &texel = texels[static_cast<size_t>(y * side + x)];
                // The outline is where the scaled squared distance exceeds 0.8, roughly the outer
                // tenth of the radius.
                if (inside * 10 > edge * 8) {
                    texel = outline;
                    continue;
                }
                int32_t shade = 3 + (dx * lx + dy * ly) / (rx + ry);
                shade = shade < 0 ? 0 : shade > 6 ? 6 : shade;
                texel = static_cast<uint8_t>(base + shade);
            }
        }
    }
    // Noise: a few texels one shade off, a few of any colour.
    for (size_t i = 0; i < kSpriteSize; ++i) {
        const uint32_t roll = draw.below(1000);
        // Background texels with a roll below 20 fall through to the second branch, so they take a
        // random colour in 25 of 1000 cases, other texels in 5.
        if (roll < 20 && texels[i] != background) {
            texels[i] = static_cast<uint8_t>(texels[i] + (roll % 2 ? 1 : -1));
        } else if (roll < 25) {
            texels[i] = static_cast<uint8_t>(draw.below(256));
        }
    }
}

}  // namespace

std::vector<uint8_t> sprites(size_t count, uint32_t seed) {
    Draw draw(seed);
    std::vector<uint8_t> texels(count * kSpriteSize);
    for (size_t i = 0; i < count; ++i)
        draw_sprite(draw, texels.data() + i * kSpriteSize);
    return texels;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, uint32_t alphabet) {
    Draw draw(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(draw.below(alphabet));
    return bytes;
}

std::vector<uint8_t> long_runs(size_t n, uint32_t seed) {
    Draw draw(seed);
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    while (bytes.size() < n) {
        const uint8_t value = static_cast<uint8_t>(draw.below(256));
        const size_t length = 16 + draw.below(1025);
        // The last run is cut off at n bytes.
        for (size_t i = 0; i < length && bytes.size() < n; ++i)
            bytes.push_back(value);
    }
    return bytes;
}

std::vector<uint8_t> periodic(size_t n, size_t period, uint32_t seed) {
    const std::vector<uint8_t> pattern = random_bytes(period, seed);
    std::vector<uint8_t> bytes(n);
    // The period must be at least 1 when n is not 0.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = pattern[i % period];
    return bytes;
}

std::vector<uint8_t> structured(size_t n, uint32_t seed) {
    std::mt19937 engine(seed);
    auto below = [&](uint32_t bound) { return static_cast<uint32_t>(engine() % bound); };
    // Gives 1, 4, 253 or 256 byte values; with 1, every byte of the result is 0.
    const uint32_t alphabet = 1 + below(2) * 3 + below(2) * 252;
    std::vector<uint8_t> bytes;
    while (bytes.size() < n) {
        const uint32_t length = 1 + below(40);
        switch (below(4)) {
            case 0:
                for (uint32_t i = 0; i < length; ++i)
                    bytes.push_back(static_cast<uint8_t>(below(alphabet)));
                break;
            case 1:
                bytes.insert(bytes.end(), length, static_cast<uint8_t>(below(alphabet)));
                break;
            // Cases 2 and 3 both land here, so about half the rounds try a copy. One that would
            // start before the first byte adds nothing, and the loop draws again.
            default: {
                if (bytes.empty())
                    break;
                // The middle choice gives 4090 to 4099, on both sides of the 4096-byte window. All
                // three are drawn whichever is used.
                const uint32_t near[] = {1 + below(20), 4090 + below(10), 1 + below(4200)};
                const size_t distance = near[below(3)];
                if (distance > bytes.size())
                    break;
                // The size grows with each push, so the source moves along too; a distance shorter
                // than length repeats itself, and 1 makes a run.
                for (uint32_t i = 0; i < length; ++i)
                    bytes.push_back(bytes[bytes.size() - distance]);
                // Redrawing the last byte usually ends the match one byte early, unless the same
                // value comes up.
                if (below(3) == 0)
                    bytes.back() = static_cast<uint8_t>(below(alphabet));
            }
        }
    }
    // The last piece can overshoot n by up to 39 bytes.
    bytes.resize(n);
    return bytes;
}

}  // namespace rivtex::mio0_samples
