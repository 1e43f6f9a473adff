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

#include "rom/layout.h"

namespace rivtex::sample {

constexpr uint32_t kHeaderWord = 0x80371240;
// The cartridge header's image name (20 bytes at 0x20, space-padded) and game
// code (4 bytes at 0x3B).
constexpr char kImageName[] = "RIVTEX SAMPLE";
constexpr char kGameCode[] = "NRVE";
// The default wheel palette offset of the command line.
constexpr uint32_t kWheelPalette = 0x1BBEEC;
constexpr int kTextureSide = kTextureWidth;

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

// Replaces every palette of a built image with 256 distinct colours (entry 0
// transparent), the same in each, so that every colour of a texture names
// one entry.
void give_distinct_palettes(std::vector<uint8_t> *bytes);

// Another index of the character half: mapping a texture's indices through
// it changes every picture but, being one-to-one on byte values, keeps every
// match of the packed block, so the new block has the old one's length.
uint8_t other_index(uint8_t index);

}  // namespace rivtex::sample

#endif
