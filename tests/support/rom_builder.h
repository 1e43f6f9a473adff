// Builds MIO0 blocks by hand and ROM images in the layout the run expects,
// independently of the codec under test.
#ifndef RIVTEX_ROM_BUILDER_H
#define RIVTEX_ROM_BUILDER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rivtex::testing {

// The layout as the tests know it, stated apart from the program's own.
constexpr uint32_t kRomScanStart = 0x145470;
constexpr uint32_t kRomScanEnd = 0x619730;
constexpr std::array<uint32_t, 8> kRomCharacterPalettes = {
    0x1E006C, 0x2728A0, 0x309DC8, 0x39DF38, 0x43B25C, 0x4CBCC8, 0x57DCE4, 0x63E0F8,
};
constexpr uint32_t kRomDefaultWheel = 0x1BBEEC;
constexpr uint32_t kRomMinSize = 0x63E0F8 + 384;

// A block laid out by hand: header, flag bytes from 16, pairs at
// backref_offset, literals at literal_offset; the gaps are zero.
std::vector<uint8_t> make_block(uint32_t raw_size, uint32_t backref_offset, uint32_t literal_offset,
                                const std::vector<uint8_t> &flags,
                                const std::vector<uint8_t> &pairs,
                                const std::vector<uint8_t> &literals);

// The canonical block holding data as literals only.
std::vector<uint8_t> literal_block(const std::vector<uint8_t> &data);

// A compact canonical block of raw_size copies of value: one literal, then
// pairs of length 18 at distance 1.
std::vector<uint8_t> fill_block(uint8_t value, uint32_t raw_size = 4096);

class RomImage {
  public:
    explicit RomImage(size_t size = kRomMinSize) : bytes_(size, 0) {}

    RomImage &put(uint32_t offset, const std::vector<uint8_t> &bytes);
    RomImage &put_text(uint32_t offset, const std::string &text);

    std::vector<uint8_t> &bytes() { return bytes_; }
    void write(const std::string &path) const;

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace rivtex::testing

#endif
