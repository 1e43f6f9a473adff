/*
 * Wraps malloc in an owning pointer; a failure prints the wanted size to stderr and gives a null
 * pointer.
 */
#include <cstdio>

#include "mio0/mio0_internal.h"

namespace rivtex::mio0_detail {

buffer_ptr allocate(uint64_t size) {
    // Zero bytes still ask for one, so null means failure.
    void *p = size <= SIZE_MAX ? std::malloc(size ? static_cast<size_t>(size) : 1) : nullptr;
    if (!p) {
        std::fprintf(stderr, "Error allocating %llu bytes\n", static_cast<unsigned long long>(size));
        std::fflush(stderr);
    }
    return buffer_ptr(static_cast<uint8_t *>(p));
}

}  // namespace rivtex::mio0_detail
