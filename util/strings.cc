/*
 * Suffix, extension and last-component helpers for C strings, which allocate nothing: results are
 * a flag, a pointer into the argument or text in the caller's buffer.
 */
#include <cstdint>
#include <cstring>

#include "util/util.h"

extern "C" int32_t has_suffix(const char *str, const char *suffix) {
    const size_t str_length = std::strlen(str);
    const size_t suffix_length = std::strlen(suffix);
    // Without this check the subtraction below would wrap around and point outside str.
    if (str_length < suffix_length)
        return 0;
    return std::memcmp(str + str_length - suffix_length, suffix, suffix_length) == 0 ? 1 : 0;
}

extern "C" int32_t has_suffix_safe(const char *str, const char *suffix) {
    if (!str || !suffix)
        return 0;
    return has_suffix(str, suffix);
}

extern "C" int32_t with_extension(const char *name, char *out, size_t out_size, const char *ext) {
    const size_t name_length = std::strlen(name);
    // The first character is never the separator, so ".hidden" keeps its dot.
    size_t keep = name_length;
    // Scans from the last character down to index 1; for "tex.bin" it stops at 3. Names of 0 or 1
    // characters skip the loop.
    for (size_t i = name_length; i-- > 1;) {
        if (name[i] == '.') {
            keep = i;
            break;
        }
    }
    const size_t ext_length = std::strlen(ext);
    const size_t total = keep + 1 + ext_length;
    // Equality fails too, since the terminator needs a byte: "tex.png" has total 7 and needs
    // out_size 8.
    if (total >= out_size || total > INT32_MAX) {
        if (out_size > 0)
            out[0] = '\0';
        return -1;
    }
    // memmove: out may be name itself.
    std::memmove(out, name, keep);
    out[keep] = '.';
    std::memmove(out + keep + 1, ext, ext_length);
    out[total] = '\0';
    return static_cast<int32_t>(total);
}

extern "C" const char *path_leaf(const char *path) {
    const char *leaf = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/')
            leaf = p + 1;
    }
    return leaf;
}
