// The ROM catalogue: the one place that knows how an image stores its kart
// textures. Loading in any byte order, the limits every command refuses, the
// scan for MIO0 blocks, the palette each block is coloured through and the
// room each block may be rewritten in.
#ifndef RIVTEX_ROM_H
#define RIVTEX_ROM_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rom/layout.h"
#include "texture/texture.h"

namespace rivtex::rom {

enum class byte_order { big_endian, byte_swapped, word_swapped, unknown };

// Told by the first word: 80 37 12 40 big-endian, 37 80 40 12 16-bit words
// byte-swapped, 40 12 37 80 32-bit words little-endian; anything else (or
// fewer than 4 bytes) is unknown and read as it stands.
byte_order stored_byte_order(const uint8_t *bytes, size_t size);
// "big-endian", "byte-swapped", "word-swapped" or "unknown".
const char *byte_order_name(byte_order order);
// Converts between order and big-endian in place; each conversion is its own
// inverse. A tail shorter than the swapped unit stays as it is.
void swap_byte_order(uint8_t *bytes, size_t size, byte_order order);

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<uint8_t[], free_deleter>;

// A whole image in memory.
struct rom_image {
    byte_buffer bytes;
    uint32_t size = 0;
    byte_order stored = byte_order::unknown;  // as the file holds it
};

// Reads the file whole; false after "Error reading in \"<path>\"" when it
// cannot be read or is empty.
bool read_rom_file(const char *path, rom_image *image);

// Brings an image to big-endian in place; returns the order it was stored in.
byte_order to_big_endian(uint8_t *bytes, size_t size);
// True for the orders that to_big_endian changes.
inline bool needs_swap(byte_order order) {
    return order == byte_order::byte_swapped || order == byte_order::word_swapped;
}

// Refuses, with one line on standard error, an image too short for the scan
// and the character palettes and a wheel palette outside it (computed in 64
// bits). rom_path names the image in the messages.
bool check_rom_limits(const char *rom_path, uint32_t rom_size, uint32_t wheel_pal);

// The palette blocks are coloured through: the current character palette in
// entries 0 to 191, the wheel palette in 192 to 255. Each block takes the
// first character palette at or after it, moving at most one entry of the
// table per block. The image must have passed check_rom_limits.
class palette_rule {
  public:
    palette_rule(const uint8_t *rom, uint32_t wheel_pal);
    // The palette of the block at offset; blocks are given in scan order.
    const ci_palette &for_block(uint32_t offset);
    // The ROM offset of the character palette for_block last gave.
    uint32_t character_offset() const { return character_palettes[index_]; }

  private:
    void load_character(size_t index);

    const uint8_t *rom_;
    ci_palette palette_;
    size_t index_ = 0;
};

// One texture block of the catalogue.
struct texture_block {
    uint32_t offset = 0;
    uint32_t length = 0;          // as the inflater reports it
    uint32_t extent = 0;          // end of the furthest byte used, from offset
    uint32_t room = 0;            // bytes a new block may take from offset
    uint32_t palette_offset = 0;  // its character palette
};

enum class block_status { ok, wrong_size, corrupt };

// A block whose bytes the caller has read before, and what reading them gave.
struct known_block {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t extent = 0;
    uint64_t fingerprint = 0;  // of its indices
};

// Reports a block that ends a scan: "%X: %X > %X" for a wrong size,
// "Corrupt MIO0 block at 0x%X" for a corrupt one.
void report_block_error(block_status status, uint32_t offset, uint32_t raw_size);

// The scan over a big-endian image that passed check_rom_limits, one block
// at a time and in order, so that callers can act between the steps.
class block_scan {
  public:
    block_scan(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal);

    // Moves to the next "MIO0" mark of the scan range; false after the last.
    bool next_mark();
    uint32_t offset() const { return offset_; }

    // Reads the block at the mark into 4096 indices and fills block and
    // palette. wrong_size (raw_size receives the declared size) and corrupt
    // print nothing; the scan must then stop.
    block_status read_block(uint8_t *indices, texture_block *block, uint32_t *raw_size);
    // Takes the block at the mark as known gives it, instead of read_block.
    void take_known(const known_block &known, texture_block *block);
    // The palette of the block read last.
    const ci_palette &palette() const { return *palette_; }

  private:
    const uint8_t *rom_;
    uint32_t rom_size_;
    palette_rule palettes_;
    const ci_palette *palette_ = nullptr;
    uint32_t offset_ = kScanStart;
    uint32_t next_ = kScanStart;
};

// Bytes from the block at offset a new block may take: its extent plus the
// zero bytes after it up to the next multiple of 4.
uint32_t block_room(const uint8_t *rom, uint32_t rom_size, uint32_t offset, uint32_t extent);

// Every block of an image, in scan order.
struct catalogue {
    std::vector<texture_block> blocks;
    block_status status = block_status::ok;  // otherwise the block after the last listed
    uint32_t error_offset = 0;
    uint32_t error_raw_size = 0;
};

// Scans the whole image; prints nothing. The image must have passed
// check_rom_limits and be big-endian. With more than one worker, every "MIO0"
// mark of the scan range is read on `workers` threads first and the scan
// then walks over the results: the same catalogue as the scan on one thread.
// fingerprints (may be null) receives indices_fingerprint of each listed
// block's indices. known (may be null) is sorted by offset: blocks whose
// bytes from offset to offset + extent the caller knows to be those that gave
// the length, extent and fingerprint; a mark at one of them is taken as that
// block without being inflated again, and everything else is read as usual.
catalogue read_catalogue(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal,
                         unsigned workers = 1, std::vector<uint64_t> *fingerprints = nullptr,
                         const std::vector<known_block> *known = nullptr);

// A 64-bit hash of a texture's indices, for telling textures apart without
// keeping them.
uint64_t indices_fingerprint(const uint8_t *indices, size_t size);

// The 4096 indices of a listed block. False when they cannot be read, which
// only an image changed since its catalogue was read can give.
bool read_indices(const uint8_t *rom, uint32_t rom_size, const texture_block &block,
                  uint8_t *indices);

// The palette of a listed block: its character palette and the wheel palette.
ci_palette block_palette(const uint8_t *rom, const texture_block &block, uint32_t wheel_pal);

}  // namespace rivtex::rom

#endif
