/*
 * Gives the packers and file functions their error output, memory and file writing. A workspace
 * borrows one buffer kept per thread, or owns its memory when the request is too large or the
 * buffer is already in use.
 */
#include <cstdarg>
#include <cstdio>

#include "mio0/mio0_internal.h"
#include "util/platform.h"

namespace rivtex::mio0_detail {

void report_error(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

buffer_ptr allocate(uint64_t size) {
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    void *p = size <= SIZE_MAX ? std::malloc(size ? static_cast<size_t>(size) : 1) : nullptr;
    if (!p) {
        report_error("Error allocating %llu bytes\n", static_cast<unsigned long long>(size));
    }
    return buffer_ptr(static_cast<uint8_t *>(p));
}

namespace {

struct kept_workspace {
    buffer_ptr bytes;
    uint64_t size = 0;
    bool busy = false;
};

thread_local kept_workspace kept;

}  // namespace

workspace::workspace(uint64_t size) {
    if (size > kKeptWorkspace || kept.busy) {
        own_ = allocate(size);
        data_ = own_.get();
        return;
    }
    if (!kept.bytes || kept.size < size) {
        // The old buffer goes first, so the two never coexist, and its size is zeroed so that a
        // failed allocation leaves nothing to reuse.
        kept.bytes.reset();
        kept.size = 0;
        kept.bytes = allocate(size);
        if (!kept.bytes)
            return;
        kept.size = size;
    }
    kept.busy = kept_ = true;
    data_ = kept.bytes.get();
}

workspace::~workspace() {
    if (kept_)
        kept.busy = false;
}

int32_t write_output(const char *out_path, const uint8_t *data, size_t count) {
    file_ptr out(rivtex::open_file(out_path, "wb"));
    if (!out)
        return kOutputNotOpened;
    const bool complete = std::fwrite(data, 1, count, out.get()) == count;
    // fclose comes first in the test so that it runs even after a short write; it can also fail
    // while flushing buffered bytes.
    return std::fclose(out.release()) == 0 && complete ? kDone : kOutputShort;
}

}  // namespace rivtex::mio0_detail
