/*
 * Collects the paths of a directory's entries in one allocated block, packed end to end, with the
 * listing's entries pointing into it. A directory that can't be opened or a store that can't be
 * allocated ends the program, so a return means the scan ran and carries closedir's result. When
 * something was stored, the block passes to the caller; otherwise it is freed here.
 */
#include "util/listing.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/report.h"
#include "util/util.h"

namespace {

// Counts the terminator, so the longest path kept has 259 characters.
constexpr size_t kPathSize = 260;

struct dir_closer {
    void operator()(DIR *handle) const { closedir(handle); }
};

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

}  // namespace

namespace rivtex {

int32_t list_directory_with(const char *dir, const char *suffix, dir_listing *listing,
                            store_allocator allocate) {
    std::unique_ptr<DIR, dir_closer> handle(opendir(dir));
    if (!handle) {
        report_error("Can't open '%s'\n", dir);
        std::exit(1);
    }
    std::unique_ptr<char, free_deleter> store(static_cast<char *>(allocate(kListingStoreSize)));
    if (!store) {
        report_error("Error allocating %u bytes\n", static_cast<unsigned>(kListingStoreSize));
        std::exit(1);
    }

    const size_t dir_length = std::strlen(dir);
    size_t used = 0;
    int32_t count = 0;
    while (count < DIR_LISTING_MAX) {
        const dirent *entry = readdir(handle.get());
        if (!entry)
            break;
        if (suffix && !has_suffix(entry->d_name, suffix))
            continue;
        const size_t name_length = std::strlen(entry->d_name);
        // Only paths that fit the program's path size are stored, so 128 of
        // them always fit the store.
        if (dir_length + 1 + name_length >= kPathSize)
            continue;
        char *path = store.get() + used;
        std::memcpy(path, dir, dir_length);
        path[dir_length] = '/';
        std::memcpy(path + dir_length + 1, entry->d_name, name_length + 1);
        listing->entries[count++] = path;
        // The next path starts right after this terminator: "d" and "a.png" take 1 + 1 + 5 + 1 = 8
        // bytes.
        used += dir_length + 1 + name_length + 1;
    }
    listing->count = count;
    if (count > 0)
        static_cast<void>(store.release());  // the caller frees it through entries[0]
    // release gives up ownership, so the handle isn't closed a second time on return.
    return closedir(handle.release());
}

}  // namespace rivtex

extern "C" int32_t list_directory(const char *dir, const char *suffix, dir_listing *listing) {
    return rivtex::list_directory_with(dir, suffix, listing, std::malloc);
}
