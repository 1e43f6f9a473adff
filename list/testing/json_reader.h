// A strict JSON reader for the tests: the grammar of RFC 8259 exactly, with
// well-formed UTF-8, so a manifest that any parser might refuse fails here.
#ifndef RIVTEX_LIST_TESTING_JSON_READER_H
#define RIVTEX_LIST_TESTING_JSON_READER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rivtex::testing {

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    bool boolean = false;
    std::string text;                // a number as written, or a string decoded to UTF-8
    std::vector<json_value> items;   // an array's, or an object's member values
    std::vector<std::string> names;  // an object's member names, in order

    bool is_null() const { return type == kind::null; }
    // The member of an object; throws std::out_of_range when it is missing.
    const json_value &operator[](const std::string &key) const;
    // A number written as a non-negative integer; throws otherwise.
    uint64_t as_uint() const;
    // A string's decoded text; throws for another kind.
    const std::string &as_string() const;
    // The member names of an object, in order.
    std::vector<std::string> keys() const;
};

// Parses a whole document: one value and nothing but whitespace around it.
// Duplicate member names, raw control characters in strings, lone
// surrogates, ill-formed UTF-8 and leading zeros are errors.
bool parse_json(std::string_view text, json_value *value, std::string *error);

}  // namespace rivtex::testing

#endif
