/*
 * A strict JSON parser that builds a tree of json_value, and the accessors that read the tree.
 * parse_json runs a reader over the text; its parse methods call each other by recursion and share
 * one cursor, at_. Syntax errors travel as std::runtime_error up to document(), which turns them
 * into false and a message. The accessors instead throw std::out_of_range to their caller when the
 * tree does not have the asked shape.
 */
#include "list/testing/json_reader.h"

#include <set>
#include <stdexcept>

namespace rivtex::testing {

namespace {

// Each parse method expects at_ on the first byte of its item and leaves it just past the last
// one. White space is skipped by the callers, not by parse_value.
class reader {
  public:
    explicit reader(std::string_view text) : text_(text) {}

    // On failure *value may hold the part parsed so far; *error is written only then.
    bool document(json_value *value, std::string *error) {
        try {
            skip_space();
            parse_value(value, 0);
            skip_space();
            if (at_ != text_.size())
                fail("text after the document");
            return true;
        } catch (const std::runtime_error &e) {
            *error = e.what();
            return false;
        }
    }

  private:
    [[noreturn]] void fail(const std::string &what) const {
        // The position is that of the cursor, and take() has already moved it past the byte it
        // returned: a wrong byte 0 found by expect() is reported at byte 1.
        throw std::runtime_error(what + " at byte " + std::to_string(at_));
    }

    // Bytes come back as 0 to 255, so -1 can stand for the end and matches no character. The cast
    // keeps bytes from 0x80 up from turning negative where char is signed.
    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
    int take() {
        if (at_ >= text_.size())
            fail("unexpected end");
        return static_cast<unsigned char>(text_[at_++]);
    }
    void expect(char c) {
        if (take() != static_cast<unsigned char>(c))
            fail(std::string("expected '") + c + "'");
    }
    void skip_space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
            ++at_;
    }
    void literal(std::string_view word) {
        // substr cuts the count at the end of the text, so a truncated "tru" merely compares
        // unequal.
        if (text_.substr(at_, word.size()) != word)
            fail("bad literal");
        at_ += word.size();
    }

    void parse_value(json_value *value, int depth) {
        // Bounds the recursion, and so the stack. The outermost value has depth 0, so 65 nested
        // arrays pass when the innermost is empty, but an element inside that one fails.
        if (depth > 64)
            fail("nested too deeply");
        const int c = peek();
        if (c == '{') {
            parse_object(value, depth);
        } else if (c == '[') {
            parse_array(value, depth);
        } else if (c == '"') {
            value->type = json_value::kind::string;
            value->text = parse_string();
        } else if (c == 't' || c == 'f') {
            value->type = json_value::kind::boolean;
            value->boolean = c == 't';
            literal(c == 't' ? "true" : "false");
        } else if (c == 'n') {
            value->type = json_value::kind::null;
            literal("null");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value->type = json_value::kind::number;
            // Kept as the source text, so large integers lose no digits to floating point.
            value->text = parse_number();
        } else {
            fail("expected a value");
        }
    }

    void parse_object(json_value *value, int depth) {
        value->type = json_value::kind::object;
        expect('{');
        skip_space();
        // Names seen in this object only; a nested object may use the same name again.
        std::set<std::string> seen;
        if (peek() == '}') {
            ++at_;
            return;
        }
        for (;;) {
            skip_space();
            // Also refuses a trailing comma: after "," in {"a":1,} the next byte is "}", not a
            // quote.
            if (peek() != '"')
                fail("expected a member name");
            std::string key = parse_string();
            if (!seen.insert(key).second)
                fail("duplicate member \"" + key + "\"");
            skip_space();
            expect(':');
            skip_space();
            json_value member;
            parse_value(&member, depth + 1);
            // Both vectors grow together, so names[k] always belongs to items[k]; operator[]
            // relies on this.
            value->names.push_back(std::move(key));
            value->items.push_back(std::move(member));
            skip_space();
            const int c = take();
            if (c == '}')
                return;
            if (c != ',')
                fail("expected ',' or '}'");
        }
    }

    void parse_array(json_value *value, int depth) {
        value->type = json_value::kind::array;
        expect('[');
        skip_space();
        if (peek() == ']') {
            ++at_;
            return;
        }
        for (;;) {
            skip_space();
            json_value item;
            // In [1,] this call meets "]" and fails, so a trailing comma is refused here too.
            parse_value(&item, depth + 1);
            value->items.push_back(std::move(item));
            skip_space();
            const int c = take();
            if (c == ']')
                return;
            if (c != ',')
                fail("expected ',' or ']'");
        }
    }

    std::string parse_number() {
        const size_t start = at_;
        if (peek() == '-')
            ++at_;
        // A leading zero stands alone: "01" ends after the 0, and the caller then fails on the
        // leftover 1.
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        } else {
            fail("bad number");
        }
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            digits();
        }
        return std::string(text_.substr(start, at_ - start));
    }
    // Needs at least one digit, so "1." and "1e+" fail.
    void digits() {
        if (!(peek() >= '0' && peek() <= '9'))
            fail("expected a digit");
        while (peek() >= '0' && peek() <= '9')
            ++at_;
    }

    // Reads exactly four digits, highest first: "00e9" goes through 0, 0, 0xE to 0xE9.
    unsigned hex4() {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const int c = take();
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return value;
    }

    // Picks the shortest form for the code point: 0xE9 falls under 0x800 and becomes the bytes C3
    // A9. Surrogates must be joined beforehand, as escaped_code_point does.
    static void put_utf8(std::string *out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | cp >> 6);
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | cp >> 12);
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | cp >> 18);
            *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    uint32_t escaped_code_point() {
        const unsigned first = hex4();
        if (first >= 0xDC00 && first <= 0xDFFF)
            fail("lone low surrogate");
        if (first < 0xD800 || first > 0xDBFF)
            return first;
        if (take() != '\\' || take() != 'u')
            fail("lone high surrogate");
        const unsigned second = hex4();
        if (second < 0xDC00 || second > 0xDFFF)
            fail("lone high surrogate");
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    // Copies one well-formed UTF-8 sequence whose lead byte is already taken.
    void raw_sequence(int lead, std::string *out) {
        int more = 0;
        // Limits for the first continuation byte; later ones may be 80 to BF. The narrower limits
        // bar overlong forms (after E0 and F0), surrogates (after ED) and code points above
        // 0x10FFFF (after F4). C0 and C1 are refused as leads because they could only start
        // overlong forms.
        int low = 0x80, high = 0xBF;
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
            fail("ill-formed UTF-8");
        }
        *out += static_cast<char>(lead);
        for (int k = 0; k < more; ++k) {
            const int c = take();
            if (c < (k == 0 ? low : 0x80) || c > (k == 0 ? high : 0xBF))
                fail("ill-formed UTF-8");
            *out += static_cast<char>(c);
        }
    }

    std::string parse_string() {
        expect('"');
        std::string out;
        for (;;) {
            const int c = take();
            if (c == '"')
                return out;
            // Must come first: such bytes are allowed only as escapes, so a line break inside
            // quotes is an error.
            if (c < 0x20)
                fail("raw control character in a string");
            if (c >= 0x80) {
                raw_sequence(c, &out);
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const int e = take();
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += static_cast<char>(e);
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    put_utf8(&out, escaped_code_point());
                    break;
                default:
                    fail("bad escape");
            }
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

// Searches in document order. The reference points into items, so it lasts only as long as this
// value stays unchanged.
const json_value &json_value::operator[](const std::string &key) const {
    if (type != kind::object)
        throw std::out_of_range("not an object, looking for \"" + key + "\"");
    for (size_t k = 0; k < names.size(); ++k) {
        if (names[k] == key)
            return items[k];
    }
    throw std::out_of_range("no member \"" + key + "\"");
}

uint64_t json_value::as_uint() const {
    // Digits only, so "-1", "1.0" and "1e3" are all refused. A number beyond 64 bits passes this
    // test, but stoull then throws std::out_of_range as well.
    if (type != kind::number || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw std::out_of_range("not a non-negative integer: " + text);
    return std::stoull(text);
}

const std::string &json_value::as_string() const {
    if (type != kind::string)
        throw std::out_of_range("not a string");
    return text;
}

std::vector<std::string> json_value::keys() const {
    return names;
}

// The reset matters because the parser appends to names and items, so a reused value would keep
// its old members.
bool parse_json(std::string_view text, json_value *value, std::string *error) {
    *value = json_value();
    return reader(text).document(value, error);
}

}  // namespace rivtex::testing
