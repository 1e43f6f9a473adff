/*
 * Collects the paths of a directory's entries, in the order directory_reader gives them, into one
 * allocated block that the listing's entries point into. A path is the directory, '/' and the bare
 * name, and the suffix is tested on the name alone. Failure to open the directory or to allocate
 * ends the program with status 1; otherwise the result is that of closing the directory.
 */
#include "util/listing.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/platform.h"
#include "util/report.h"
#include "util/util.h"

namespace {

// Counts the terminating null, so a stored path has at most 259 characters.
constexpr size_t kPathSize = 260;

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

}  // namespace

namespace rivtex {

int32_t list_directory_with(const char *dir, const char *suffix, dir_listing *listing,
                            store_allocator allocate) {
    directory_reader handle;
    if (!handle.open(dir)) {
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
        const char *name = handle.next();
        if (!name)
            break;
        if (suffix && !has_suffix(name, suffix))
            continue;
        const size_t name_length = std::strlen(name);
        // Only paths that fit the program's path size are stored, so 128 of
        // them always fit the store.
        if (dir_length + 1 + name_length >= kPathSize)
            continue;
        char *path = store.get() + used;
        std::memcpy(path, dir, dir_length);
        path[dir_length] = '/';
        std::memcpy(path + dir_length + 1, name, name_length + 1);
        listing->entries[count++] = path;
        used += dir_length + 1 + name_length + 1;
    }
    listing->count = count;
    // With no paths the store is still owned here and freed on return, and entries stays
    // untouched.
    if (count > 0)
        static_cast<void>(store.release());  // the caller frees it through entries[0]
    return handle.close();
}

}  // namespace rivtex

extern "C" int32_t list_directory(const char *dir, const char *suffix, dir_listing *listing) {
    return rivtex::list_directory_with(dir, suffix, listing, std::malloc);
}
