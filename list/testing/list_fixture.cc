/*
 * Starts the built command for the tests, makes images and indices with predictable contents, and
 * checks what comes back. The JSON helpers record a non-fatal failure on bad input and return
 * null, an empty list or 0, so the calling test runs on. The checksum and the UTF-8 check work
 * from the bytes alone, with no library to agree with by accident.
 */
#include "list/testing/list_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rivtex::testing {

ProcessResult run_list(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RIVTEX_LIST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

json parse_manifest(const std::string &text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error &error) {
        ADD_FAILURE() << error.what() << "\n" << text;
        // Becomes a JSON null, so a later keys_of on it reports a second failure instead of
        // throwing.
        return nullptr;
    }
}

std::vector<std::string> keys_of(const json &object) {
    std::vector<std::string> keys;
    if (!object.is_object()) {
        ADD_FAILURE() << "not an object: " << object.dump();
        return keys;
    }
    for (const auto &member : object.items())
        keys.push_back(member.key());
    return keys;
}

uint64_t as_uint(const json &value) {
    // The parser keeps 5 as unsigned but -5 as signed and 5.0 as floating point, so both of those
    // fail here.
    if (!value.is_number_unsigned()) {
        ADD_FAILURE() << "not a non-negative integer: " << value.dump();
        return 0;
    }
    return value.get<uint64_t>();
}

namespace {

Bytes numbered_palette(unsigned p, unsigned entries) {
    Bytes palette;
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned alpha = i == 0 ? 0 : 1;
        // Five bits each of red, green and blue above one alpha bit. Entry 33 of palette 1 is 4 <<
        // 11 | 1 << 6 | 1 << 1 | 1 = 0x2043, stored as 0x20, 0x43. Red holds p up to 10.
        const unsigned texel = (p * 3 + 1) << 11 | (i % 32) << 6 | (i / 32) << 1 | alpha;
        palette.push_back(static_cast<uint8_t>(texel >> 8));
        palette.push_back(static_cast<uint8_t>(texel));
    }
    return palette;
}

}  // namespace

RomImage image_with_palettes() {
    RomImage rom;
    rom.put(0, {0x80, 0x37, 0x12, 0x40});
    for (unsigned p = 0; p < kRomCharacterPalettes.size(); ++p)
        rom.put(kRomCharacterPalettes[p], numbered_palette(p, 192));
    rom.put(kRomDefaultWheel, numbered_palette(9, 64));
    return rom;
}

Bytes every_index() {
    Bytes indices(4096);
    // 7 and 256 share no factor, so each run of 256 positions takes every value once; 4096 bytes
    // make 16 runs.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<uint8_t>(k * 7 % 256);
    return indices;
}

Bytes reorder(const Bytes &rom, int order) {
    Bytes out(rom);
    // Order 0 enters neither loop. 80 37 12 40 becomes 37 80 40 12 in order 1 and 40 12 37 80 in
    // order 2; bytes after the last whole unit stay put.
    for (size_t at = 0; order == 1 && at + 1 < out.size(); at += 2)
        std::swap(out[at], out[at + 1]);
    for (size_t at = 0; order == 2 && at + 3 < out.size(); at += 4) {
        std::swap(out[at], out[at + 3]);
        std::swap(out[at + 1], out[at + 2]);
    }
    return out;
}

uint32_t bitwise_crc32(const Bytes &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    // The final complement undoes the all-ones start for empty input, which gives 0.
    return ~crc;
}

bool is_clean_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\n' && lead != '\t')
                return false;
            ++at;
            continue;
        }
        size_t more = 0;
        // Only the second byte's range depends on the lead: it shuts out overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (at + more >= text.size())
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[at + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        at += more + 1;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines between others are kept.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace rivtex::testing
