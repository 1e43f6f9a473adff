// The text rules, where a fault would let a hostile byte through.
#include "list/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "list/json.h"
#include "list/testing/list_fixture.h"

namespace {

using rivtex::list::display_text;
using rivtex::list::format_json;
using rivtex::list::header_text;
using rivtex::list::html_escape;
using namespace rivtex::testing;

// The cases that hold a NUL pass an explicit length, because a std::string built from a bare
// literal ends at its first NUL. In "AB\0\0  \0" spaces and NULs alternate at the end, so trimming
// must take both kinds in one pass and leave "AB".
TEST(HeaderText, TrimsThenReplacesWhatIsNotPrintable) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"RIVTEX SAMPLE       ", "RIVTEX SAMPLE"}, {std::string("AB\0\0  \0", 7), "AB"},
        {std::string("A\0B ", 4), "A?B"},  // only trailing NULs go
        {"\x01\x1F\x7F\x80\xFF~", "?????~"},       {"  ", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(header_text(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()),
                  c.text);
    }
}

// Each of these is one sequence that must not pass as UTF-8.
const char *const kIllFormed[] = {
    "\x80",              // lone continuation
    "\xC0\x80",          // overlong NUL
    "\xC1\xBF",          // overlong
    "\xE0\x9F\xBF",      // overlong three-byte form
    "\xED\xA0\x80",      // a surrogate
    "\xF4\x90\x80\x80",  // above U+10FFFF
    "\xF5\x80\x80\x80",  // no such lead
    "\xE2\x82",          // cut short
    "\xFF",
};

TEST(DisplayText, KeepsUtf8AndHidesControls) {
    // Two-, three- and four-byte sequences come back unchanged.
    EXPECT_EQ(display_text("karts/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81.z64"),
              "karts/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81.z64");
    // The 12 bytes give 11 characters: the two bytes C2 85 are one C1 control and become a single
    // '?'. The literal is split since "e" or "f" right after a hex escape would be read as part of
    // it.
    EXPECT_EQ(display_text(std::string("a\nb\tc\0d\x7F"
                                       "e\xC2\x85"
                                       "f",
                                       12)),
              "a?b?c?d?e?f");
    for (const char *bad : kIllFormed) {
        // The check leaves open how many '?' stand for one sequence; it only demands that no byte
        // of the sequence comes through.
        const std::string shown = display_text(std::string("<") + bad + ">");
        EXPECT_EQ(shown.find_first_not_of("<?>"), std::string::npos) << shown;
    }
}

TEST(ManifestText, PathsBecomeValidStrings) {
    rivtex::list::inventory listing;
    const std::string awkward("a\"b\\c/d\b\f\n\r\t\x01\x1F\x7F\0\xC3\xA9\xF0\x9F\x8F\x81", 22);
    listing.path = awkward;
    const std::string text = format_json(listing);
    // A raw string, so each backslash here is one in the JSON text. It begins with the opening
    // quote and stops before DEL, and '/' is expected unescaped.
    EXPECT_NE(text.find(R"("a\"b\\c/d\b\f\n\r\t\u0001\u001f)"), std::string::npos) << text;
    EXPECT_TRUE(is_clean_utf8(text)) << "every control character escaped";
    EXPECT_EQ(parse_manifest(text).at("rom").at("path").get<std::string>(), awkward);

    for (const char *bad : kIllFormed) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
        listing.path = std::string("x") + bad + "y";
        const std::string manifest = format_json(listing);
        EXPECT_TRUE(is_clean_utf8(manifest));
        const std::string path = parse_manifest(manifest).at("rom").at("path").get<std::string>();
        // Five bytes are the least possible: 'x', one three-byte U+FFFD and 'y'.
        ASSERT_GE(path.size(), 5u);
        EXPECT_EQ(path.front(), 'x');
        EXPECT_EQ(path.back(), 'y');
        EXPECT_EQ((path.size() - 2) % 3, 0u);
        for (size_t at = 1; at + 1 < path.size(); at += 3)
            EXPECT_EQ(path.substr(at, 3), "\xEF\xBF\xBD") << "U+FFFD in place of the bytes";
    }
}

TEST(HtmlEscape, EveryMarkupCharacter) {
    // The input's own "&amp;" becomes "&amp;amp;", so text that looks escaped already is still
    // escaped once more.
    EXPECT_EQ(html_escape("<img src=x onerror=\"alert('1')\">&amp;"),
              "&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;amp;");
    EXPECT_EQ(html_escape("plain text"), "plain text");
}

}  // namespace
