/*
 * Prepares raw bytes and text for output. header_text reduces a fixed-size field to printable
 * ASCII, display_text puts question marks for control characters and malformed UTF-8, and
 * html_escape replaces the characters that have a meaning in HTML. They do not call one another:
 * display_text leaves markup characters in place and html_escape leaves control characters, so
 * text that needs both treatments must pass through both.
 */
#include "list/escape.h"

#include <cstdio>

namespace rivtex::list {

namespace {

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at text[at]
// (no overlong forms, surrogates or code points above U+10FFFF), or 0.
size_t multibyte_length(std::string_view text, size_t at) {
    // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end
    // of the text is rejected without a length check.
    const auto byte = [&](size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
    };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(byte(1)) ? 2 : 0;
    // Only the second byte's range depends on the lead. E2 82 AC gives 3, E0 80 80 is overlong and
    // ED A0 80 would be the surrogate U+D800, so both give 0.
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(byte(1), low, high) && continuation(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(byte(1), low, high) && continuation(byte(2)) && continuation(byte(3))
                   ? 4
                   : 0;
    }
    return 0;
}

// U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0 is the first character past them.
bool is_c1_control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
           static_cast<unsigned char>(sequence[1]) < 0xA0;
}

// Calls ascii(byte) for each ASCII byte, sequence(view) for each well-formed
// multibyte sequence and invalid() for each byte that is neither.
template <typename Ascii, typename Sequence, typename Invalid>
void for_each_character(std::string_view text, Ascii ascii, Sequence sequence, Invalid invalid) {
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            ascii(byte);
            ++at;
        } else if (const size_t length = multibyte_length(text, at)) {
            sequence(text.substr(at, length));
            at += length;
        } else {
            // Skipping a single byte lets the walk pick up again at the next good character: E2 82
            // 41 gives two invalid bytes and then the letter A.
            invalid();
            ++at;
        }
    }
}

}  // namespace

// Trims spaces and NULs in any mix from the end only; a NUL further in becomes a question mark. A
// field of nothing but padding gives an empty string.
std::string header_text(const uint8_t *bytes, size_t size) {
    while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == '\0'))
        --size;
    std::string text;
    for (size_t k = 0; k < size; ++k)
        text += bytes[k] >= 0x20 && bytes[k] <= 0x7E ? static_cast<char>(bytes[k]) : '?';
    return text;
}

std::string display_text(std::string_view text) {
    std::string shown;
    for_each_character(
        text,
        [&](unsigned char byte) {
            shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
        },
        [&](std::string_view sequence) {
            if (is_c1_control(sequence))
                shown += '?';
            else
                shown += sequence;
        },
        [&] { shown += '?'; });
    return shown;
}

// Works on the input in one pass, so the ampersands it adds are not escaped again, but text that
// is already escaped would be escaped twice. Bytes of multibyte characters pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace rivtex::list
