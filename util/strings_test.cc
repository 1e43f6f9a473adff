/*
 * Checks the suffix, extension and path-leaf helpers, mainly through tables of inputs with their
 * expected results. The extension tests also fill buffers with '#' beforehand, so that a missing
 * terminator or a stray write becomes visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

// Covers the comparison's edges: a string equal to its suffix, one shorter than it, an empty
// suffix and a difference in case. Both functions must agree on every row; null goes only to
// has_suffix_safe, because has_suffix passes its arguments straight to strlen.
TEST(HasSuffix, Cases) {
    struct Case {
        const char *str, *suffix;
        int32_t expected;
    };
    for (const Case &c : std::vector<Case>{{"tex.png", ".png", 1},
                                           {"tex.PNG", ".png", 0},
                                           {"png", ".png", 0},
                                           {".png", ".png", 1},
                                           {"tex.png", "", 1},
                                           {"", "", 1},
                                           {"", ".png", 0},
                                           {"tex.pngx", ".png", 0}}) {
        EXPECT_EQ(has_suffix(c.str, c.suffix), c.expected) << c.str << " / " << c.suffix;
        EXPECT_EQ(has_suffix_safe(c.str, c.suffix), c.expected) << c.str << " / " << c.suffix;
    }
    EXPECT_EQ(has_suffix_safe(nullptr, ".png"), 0);
    EXPECT_EQ(has_suffix_safe("tex.png", nullptr), 0);
    EXPECT_EQ(has_suffix_safe(nullptr, nullptr), 0);
}

// The rows fix where the cut falls. Only the last dot counts, so "a.b.c" keeps "a.b"; a dot at
// index 0 is no separator, so "." becomes "..png"; and "dir.d/file" becomes "dir.png", because the
// scan does not stop at a slash.
TEST(WithExtension, Cases) {
    struct Case {
        const char *name, *expected;
    };
    for (const Case &c : std::vector<Case>{{"tex.bin", "tex.png"},
                                           {"tex", "tex.png"},
                                           {"a.b.c", "a.b.png"},
                                           {"name.", "name.png"},
                                           {".hidden", ".hidden.png"},
                                           {".", "..png"},
                                           {"", ".png"},
                                           {"dir.d/file", "dir.png"},
                                           {"dir/x.y", "dir/x.png"},
                                           {"ab", "ab.png"},
                                           {"a.", "a.png"}}) {
        char out[64];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(with_extension(c.name, out, sizeof out, "png"),
                  static_cast<int32_t>(std::strlen(c.expected)))
            << c.name;
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

// Sizes 8, 7 and 0 take the three paths: an exact fit, a refusal that leaves an empty string, and
// a refusal that must not touch the buffer at all.
TEST(WithExtension, ResultMustFitOutSize) {
    // "tex.png" needs 8 bytes with its terminator.
    char out[8];
    EXPECT_EQ(with_extension("tex.bin", out, 8, "png"), 7);
    EXPECT_STREQ(out, "tex.png");

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(with_extension("tex.bin", out, 7, "png"), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(out[1], '#') << "nothing but the empty string is written";

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(with_extension("tex.bin", out, 0, "png"), -1);
    EXPECT_EQ(out[0], '#');
}

// The result has 304 characters, so 305 bytes suffice and 260 do not.
TEST(WithExtension, LongNamesAreBoundedOnlyByOutSize) {
    const std::string name = std::string(300, 'n') + ".bin";
    const std::string expected = std::string(300, 'n') + ".png";
    // Exactly sized heap buffers, so the sanitizer sees any write past them.
    std::vector<char> out(expected.size() + 1);
    EXPECT_EQ(with_extension(name.c_str(), out.data(), out.size(), "png"),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(out.data()), expected);

    std::vector<char> short_out(260, '#');
    EXPECT_EQ(with_extension(name.c_str(), short_out.data(), short_out.size(), "png"), -1);
    EXPECT_EQ(short_out[0], '\0');
}

// The same array serves as input and output. The second case grows from 3 characters to 7, so the
// array needs room for the longer result.
TEST(WithExtension, WorksInPlace) {
    char name[16] = "tex.bin";
    EXPECT_EQ(with_extension(name, name, sizeof name, "png"), 7);
    EXPECT_STREQ(name, "tex.png");
    char bare[16] = "tex";
    EXPECT_EQ(with_extension(bare, bare, sizeof bare, "png"), 7);
    EXPECT_STREQ(bare, "tex.png");
}

// leaf_at is an index into path, and the comparison is between pointers, so a copy with equal text
// would fail. A trailing slash gives the position of the terminator, as in "dir/" with 4, and a
// backslash does not separate.
TEST(PathLeaf, Cases) {
    struct Case {
        const char *path;
        size_t leaf_at;
    };
    for (const Case &c : std::vector<Case>{{"karts/0A1B.png", 6},
                                           {"name", 0},
                                           {"dir/", 4},
                                           {"a\\b", 0},
                                           {"", 0},
                                           {"/", 1},
                                           {"/abs/x/y", 7},
                                           {"a//b", 3}}) {
        EXPECT_EQ(path_leaf(c.path), c.path + c.leaf_at) << c.path;
    }
}

}  // namespace
