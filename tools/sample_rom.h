// Synthetic ROM images in the layout the dumper reads: a cartridge header
// word, eight character palettes, a wheel palette and 64 x 64 kart textures
// packed as MIO0 blocks between them. The real image cannot ship; this one
// lets the dumper, its tests and its benchmarks run on something that looks
// like the real thing.
#ifndef RIVTEX_SAMPLE_ROM_H
#define RIVTEX_SAMPLE_ROM_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rivtex::sample {

constexpr uint32_t kHeaderWord = 0x80371240;
constexpr uint32_t kScanStart = 0x145470;
constexpr uint32_t kScanEnd = 0x619730;
constexpr uint32_t kWheelPalette = 0x1BBEEC;
constexpr std::array<uint32_t, 8> kCharacterPalettes = {
    0x1E006C, 0x2728A0, 0x309DC8, 0x39DF38, 0x43B25C, 0x4CBCC8, 0x57DCE4, 0x63E0F8,
};
constexpr uint32_t kMinImageSize = 0x63E0F8 + 384;
constexpr int kTextureSide = 64;

struct rom_options {
    uint32_t blocks = 36;
    uint32_t image_size = 0x800000;
    uint32_t seed = 1;
};

struct placed_block {
    uint32_t offset;
    std::vector<uint8_t> indices;  // 64 x 64 colour indices
};

struct rom_image {
    std::vector<uint8_t> bytes;
    std::vector<placed_block> blocks;  // in offset order
};

// 192 RGBA16 entries (big-endian bytes) of one colour family; entry 0 is
// transparent.
std::vector<uint8_t> character_palette(int index);
// 64 RGBA16 entries of greys for the wheels.
std::vector<uint8_t> wheel_palette();
// A kart seen from above and behind, in colour indices: the body and driver
// use the character half (0 to 191), the wheels the wheel half (192 to 255).
std::vector<uint8_t> draw_kart(uint32_t seed);

// Builds the image; returns false with a reason when the options cannot be
// met (an image too small, or more blocks than the scan range holds).
bool build_rom(const rom_options &options, rom_image *image, std::string *error);

}  // namespace rivtex::sample

#endif
