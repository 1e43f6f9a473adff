// Internal form of the directory lister, with the allocation of its string
// store passed in so that tests can make it fail.
#ifndef RIVTEX_LISTING_H
#define RIVTEX_LISTING_H

#include <cstddef>
#include <cstdint>

#include "util/util.h"

namespace rivtex {

// Size of the string store: DIR_LISTING_MAX paths of up to 259 characters.
inline constexpr size_t kListingStoreSize = DIR_LISTING_MAX * 260;

using store_allocator = void *(*)(size_t size);

// list_directory, taking the store from allocate (which must return a block
// that free releases, or null).
int32_t list_directory_with(const char *dir, const char *suffix, dir_listing *listing,
                            store_allocator allocate);

}  // namespace rivtex

#endif
