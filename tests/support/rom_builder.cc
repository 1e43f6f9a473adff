/*
 * Assembles MIO0 blocks from their parts and places them in a zero-filled image of fixed size.
 * literal_block and fill_block compute flags and offsets and pass them to make_block, which writes
 * the header and lays the parts down. RomImage::put then copies finished blocks to their offsets,
 * and write saves the image.
 */
#include "tests/support/rom_builder.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace rivtex::testing {

namespace {

void put_be32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Grows the block as needed and fills gaps with zeros. An empty part returns first, so its offset
// alone does not lengthen the block.
void put_at(std::vector<uint8_t> &bytes, size_t at, const std::vector<uint8_t> &part) {
    if (part.empty())
        return;
    if (bytes.size() < at + part.size())
        bytes.resize(at + part.size(), 0);
    std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Gives a multiple of 4 that leaves 2 to 5 zero bytes after the flags: 17 tokens need 3 flag
// bytes, ending at 19, and the result is 24 & ~3 = 24.
uint32_t canonical_backref_offset(size_t tokens) {
    const size_t flag_bytes = (tokens + 7) / 8;
    return static_cast<uint32_t>((flag_bytes + 21) & ~size_t{3});
}

}  // namespace

// The offsets are used as given: parts that overlap overwrite each other, literals last.
std::vector<uint8_t> make_block(uint32_t raw_size, uint32_t backref_offset, uint32_t literal_offset,
                                const std::vector<uint8_t> &flags,
                                const std::vector<uint8_t> &pairs,
                                const std::vector<uint8_t> &literals) {
    std::vector<uint8_t> block(16, 0);
    block[0] = 'M';
    block[1] = 'I';
    block[2] = 'O';
    block[3] = '0';
    put_be32(block, 4, raw_size);
    put_be32(block, 8, backref_offset);
    put_be32(block, 12, literal_offset);
    put_at(block, 16, flags);
    put_at(block, backref_offset, pairs);
    put_at(block, literal_offset, literals);
    return block;
}

std::vector<uint8_t> literal_block(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> flags((data.size() + 7) / 8, 0);
    // A set bit marks a literal, highest bit first: token 9 sets 0x40 in flags[1].
    for (size_t k = 0; k < data.size(); ++k)
        flags[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    const uint32_t offset = canonical_backref_offset(data.size());
    return make_block(static_cast<uint32_t>(data.size()), offset, offset, flags, {}, data);
}

std::vector<uint8_t> fill_block(uint8_t value, uint32_t raw_size) {
    // Handled apart because raw_size - 1 would wrap around.
    if (raw_size == 0)
        return make_block(0, 20, 20, {}, {}, {});
    // One literal gives the first byte and the pairs cover the rest, rounded up: 4096 needs (4095
    // + 17) / 18 = 228 pairs, hence 229 tokens, 29 flag bytes, pairs at 48 and the literal at 48 +
    // 456 = 504.
    const size_t pairs = (raw_size - 1 + 17) / 18;
    std::vector<uint8_t> flags((pairs + 1 + 7) / 8, 0);
    flags[0] = 0x80;
    const uint32_t backref = canonical_backref_offset(pairs + 1);
    std::vector<uint8_t> pair_bytes;
    for (size_t i = 0; i < pairs; ++i) {
        pair_bytes.push_back(0xF0);
        pair_bytes.push_back(0x00);
    }
    return make_block(raw_size, backref, static_cast<uint32_t>(backref + 2 * pairs), flags,
                      pair_bytes, {value});
}

RomImage &RomImage::put(uint32_t offset, const std::vector<uint8_t> &bytes) {
    // Unlike put_at, this never grows the image.
    if (offset + bytes.size() > bytes_.size())
        throw std::out_of_range("block beyond the image");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
    return *this;
}

RomImage &RomImage::put_text(uint32_t offset, const std::string &text) {
    return put(offset, std::vector<uint8_t>(text.begin(), text.end()));
}

void RomImage::write(const std::string &path) const {
    write_file(path, bytes_);
}

}  // namespace rivtex::testing
