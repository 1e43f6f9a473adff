// Where the kart textures and their palettes lie in the ROM image.
#ifndef RIVTEX_ROM_LAYOUT_H
#define RIVTEX_ROM_LAYOUT_H

#include <array>
#include <cstdint>

namespace rivtex {

constexpr uint32_t kScanStart = 0x145470;
constexpr uint32_t kScanEnd = 0x619730;  // inclusive
constexpr uint32_t kScanStep = 4;
constexpr uint32_t kTextureSize = 0x1000;
constexpr int32_t kTextureWidth = 64;
constexpr int32_t kTextureHeight = 64;

constexpr std::array<uint32_t, 8> character_palettes = {
    0x1E006C, 0x2728A0, 0x309DC8, 0x39DF38, 0x43B25C, 0x4CBCC8, 0x57DCE4, 0x63E0F8,
};
constexpr uint32_t kCharacterPaletteSize = 384;
constexpr uint32_t kWheelPaletteSize = 128;
constexpr uint32_t kDefaultWheelPalette = 0x1BBEEC;

// The shortest image that holds every scan read and every character palette.
constexpr uint64_t kMinRomSize = character_palettes.back() + uint64_t{kCharacterPaletteSize};
static_assert(kMinRomSize >= kScanEnd + 4ull);

// The longest png_dir whose "%s/%X.png" output path fits kPathSize.
constexpr int kMaxPngDirLength = 248;

}  // namespace rivtex

#endif
