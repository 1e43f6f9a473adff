/*
 * Runs the directory lister on real files in temporary directories. A test adds files, lists them
 * into a listing filled with a sentinel, and hands it to take_paths, which checks the layout of
 * the store and frees it. Where order matters, the expected paths come from system_order, a
 * separate readdir scan, because the system promises no particular order. A filled listing has to
 * go through take_paths before fresh_listing replaces it, or its store leaks.
 */
#include "util/listing.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/util.h"

namespace {

using rivtex::testing::TempDir;
using rivtex::testing::write_text;
using Paths = std::vector<std::string>;

// Entries are compared with this by address, so a stored path could not pass for it even with the
// same text.
char sentinel_text[] = "untouched";
char *const kSentinel = sentinel_text;

// A listing whose entries all hold the sentinel, so untouched ones show.
dir_listing fresh_listing() {
    dir_listing listing;
    std::fill(std::begin(listing.entries), std::end(listing.entries), kSentinel);
    // The lister never stores -1, so a count it did not write shows.
    listing.count = -1;
    return listing;
}

// Checks the store's layout (packed paths from entries[0] on, the rest of
// entries untouched), takes the paths and frees the store.
Paths take_paths(dir_listing &listing) {
    Paths paths;
    const char *next = listing.entries[0];
    for (int32_t i = 0; i < listing.count; ++i) {
        EXPECT_EQ(listing.entries[i], next) << "entry " << i << " is not packed";
        paths.emplace_back(listing.entries[i]);
        // The next path has to start just past this one's null: after a path of 10 characters at
        // offset 0, at offset 11.
        next = listing.entries[i] + paths.back().size() + 1;
    }
    for (int32_t i = std::max(listing.count, 0); i < DIR_LISTING_MAX; ++i) {
        EXPECT_EQ(listing.entries[i], kSentinel) << "entry " << i << " was written";
    }
    // entries[0] is the start of the one block that holds every path. With a count of 0 it is
    // still the sentinel, which must not be freed.
    if (listing.count > 0)
        std::free(listing.entries[0]);
    return paths;
}

// The directory's entries in the order the system enumerates them.
Paths system_order(const std::string &dir, const char *suffix) {
    Paths paths;
    DIR *handle = opendir(dir.c_str());
    while (const dirent *entry = handle ? readdir(handle) : nullptr) {
        if (!suffix || has_suffix(entry->d_name, suffix))
            paths.push_back(dir + "/" + entry->d_name);
    }
    if (handle)
        closedir(handle);
    return paths;
}

class ListDirectory : public ::testing::Test {
  protected:
    void add(const std::string &name) { write_text(dir.file(name), "x"); }
    std::string root() const { return dir.path().string(); }
    TempDir dir;
};

TEST_F(ListDirectory, FiltersOnTheBareNameCaseSensitively) {
    for (const char *name : {"a.png", "b.PNG", "c.txt"})
        add(name);
    dir_listing listing = fresh_listing();
    EXPECT_EQ(list_directory(root().c_str(), ".png", &listing), 0);
    EXPECT_EQ(take_paths(listing), Paths{root() + "/a.png"});

    // The joined path ends in "/a.png"; the bare name does not.
    listing = fresh_listing();
    EXPECT_EQ(list_directory(root().c_str(), "/a.png", &listing), 0);
    EXPECT_EQ(listing.count, 0);
    take_paths(listing);
}

TEST_F(ListDirectory, WithoutSuffixStoresEveryEntryInSystemOrder) {
    for (const char *name : {"a.png", "b.PNG", "c.txt"})
        add(name);
    std::filesystem::create_directory(dir.file("subdir"));
    const Paths expected = system_order(root(), nullptr);

    dir_listing listing = fresh_listing();
    EXPECT_EQ(list_directory(root().c_str(), nullptr, &listing), 0);
    EXPECT_EQ(take_paths(listing), expected);

    Paths names = expected;
    // The names are also checked against a fixed list, so the test does not rest on the second
    // scan alone. The dot entries go first, as not every system gives them.
    std::erase_if(names,
                  [&](const std::string &p) { return p == root() + "/." || p == root() + "/.."; });
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (Paths{root() + "/a.png", root() + "/b.PNG", root() + "/c.txt", root() + "/subdir"}));
}

TEST_F(ListDirectory, StopsAt128Entries) {
    for (int i = 0; i < 130; ++i)
        add("t" + std::to_string(i) + ".png");
    Paths expected = system_order(root(), ".png");
    ASSERT_EQ(expected.size(), 130u);
    // Of the 130 files the first 128 in the system's order must remain, not just some 128.
    expected.resize(DIR_LISTING_MAX);

    dir_listing listing = fresh_listing();
    EXPECT_EQ(list_directory(root().c_str(), ".png", &listing), 0);
    EXPECT_EQ(listing.count, DIR_LISTING_MAX);
    EXPECT_EQ(take_paths(listing), expected);
}

// The only file fails the filter, so the caller gets no pointer to free and the lister has to free
// the store itself.
TEST_F(ListDirectory, StoringNothingLeavesNoBlock) {
    add("c.txt");
    dir_listing listing = fresh_listing();
    // Under the sanitizer build a store left behind fails as a leak.
    EXPECT_EQ(list_directory(root().c_str(), ".png", &listing), 0);
    EXPECT_EQ(listing.count, 0);
    take_paths(listing);
}

TEST_F(ListDirectory, SkipsPathsLongerThan259Characters) {
    const size_t prefix = root().size() + 1;
    // The first condition leaves at least two letters before ".png"; the second keeps the longer
    // name within the usual limit of 255 bytes for a file name.
    if (prefix + 1 + 5 > 259 || 260 - prefix > 255)
        GTEST_SKIP() << "temporary path too long";
    // With a root of 20 characters prefix is 21, so 234 letters and ".png" make a name of 238 and
    // a path of 259, the longest that is stored. too_long has one letter more.
    const std::string longest = std::string(259 - prefix - 4, 'k') + ".png";
    const std::string too_long = std::string(260 - prefix - 4, 'm') + ".png";
    add(longest);
    add(too_long);
    add("short.png");

    dir_listing listing = fresh_listing();
    EXPECT_EQ(list_directory(root().c_str(), ".png", &listing), 0);
    Paths expected = system_order(root(), ".png");
    std::erase(expected, root() + "/" + too_long);
    const Paths paths = take_paths(listing);
    EXPECT_EQ(paths, expected);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(std::max(paths[0].size(), paths[1].size()), 259u);

    // A directory path that is itself too long leaves nothing to store.
    std::string padded = root();
    // Each "/." names the same directory, so it still opens although no name fits after it.
    while (padded.size() < 260)
        padded += "/.";
    listing = fresh_listing();
    EXPECT_EQ(list_directory(padded.c_str(), nullptr, &listing), 0);
    EXPECT_EQ(listing.count, 0);
    take_paths(listing);
}

using ListDirectoryDeathTest = ListDirectory;

TEST_F(ListDirectoryDeathTest, EndsTheProgramWhenTheDirectoryCannotBeOpened) {
    if (rivtex::testing::kOnWindows)
        GTEST_SKIP()
            << "a death test on Windows runs the test again in a new process, with another "
               "temporary directory";
    add("file");
    for (const std::string &path : {dir.file("missing"), dir.file("file"), std::string()}) {
        dir_listing listing = fresh_listing();
        // The call runs in a child process, so its exit ends only that one, and Eq wants the
        // message to be the whole of standard error.
        EXPECT_EXIT(list_directory(path.c_str(), nullptr, &listing), ::testing::ExitedWithCode(1),
                    ::testing::Eq("Can't open '" + path + "'\n"));
    }
}

TEST_F(ListDirectoryDeathTest, EndsTheProgramWhenTheStoreCannotBeAllocated) {
    dir_listing listing = fresh_listing();
    // 33280 is 128 paths of 260 bytes.
    EXPECT_EXIT(rivtex::list_directory_with(root().c_str(), nullptr, &listing,
                                            [](size_t) -> void * { return nullptr; }),
                ::testing::ExitedWithCode(1), ::testing::Eq("Error allocating 33280 bytes\n"));
}

}  // namespace
