// What the rivtex-list tests share: the built command, images with palettes
// that name themselves, and independent oracles for checksums and text.
#ifndef RIVTEX_LIST_TESTING_LIST_FIXTURE_H
#define RIVTEX_LIST_TESTING_LIST_FIXTURE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/rom_builder.h"
#include "tests/support/test_support.h"

namespace rivtex::testing {

using Bytes = std::vector<uint8_t>;

// The built rivtex-list with these arguments.
ProcessResult run_list(const std::vector<std::string> &args);

// A minimal image: the big-endian header word, character palette p with
// entry i a colour naming both, entry 0 of each transparent, and a wheel
// palette at the default offset.
RomImage image_with_palettes();

// Every index, so that a texture shows all 256 entries.
Bytes every_index();

// The image as stored in order 0 (big-endian), 1 (16-bit words swapped) or
// 2 (32-bit words little-endian).
Bytes reorder(const Bytes &rom, int order);

// CRC-32 (the ISO-HDLC polynomial zlib uses), bit by bit.
uint32_t bitwise_crc32(const Bytes &bytes);

// True when text is well-formed UTF-8 without C0 controls other than
// newline and tab.
bool is_clean_utf8(std::string_view text);

// A manifest read back with nlohmann-json's parser (RFC 8259, well-formed
// UTF-8), its members in the order written; a parse error fails the test
// and gives null.
using json = nlohmann::ordered_json;
json parse_manifest(const std::string &text);

// The member names of an object, in order.
std::vector<std::string> keys_of(const json &object);

// A number written as a non-negative integer; anything else fails the test
// and gives 0.
uint64_t as_uint(const json &value);

// The lines of text, each without its newline.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace rivtex::testing

#endif
