/*
 * Reads, writes, copies and touches whole files for C callers, who get failures as negative
 * results. Opening, sizes, seeking and directories come from the platform layer, while the bytes
 * go through stdio. Owning pointers close files and free buffers on each early return, and
 * ownership of a buffer passes to the caller only once a read has fully succeeded. Copying is a
 * read followed by a write, so the whole source is held in memory.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "util/platform.h"
#include "util/report.h"
#include "util/util.h"

namespace {

constexpr long kReadLimit = 0x10000000;

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

}  // namespace

extern "C" int32_t file_size_of(const char *path) {
    const rivtex::path_status status = rivtex::status_of(path);
    // A size of 2147483647 is still returned; one byte more gives -1, as it would not survive the
    // cast.
    if (status.kind == rivtex::path_kind::missing || status.size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(status.size);
}

extern "C" int32_t touch_path(const char *path) {
    return rivtex::touch_file(path);
}

extern "C" int32_t read_whole_file(const char *path, uint8_t **buffer) {
    file_ptr file(rivtex::open_file(path, "rb"));
    if (!file)
        return -1;
    const int64_t size = rivtex::stream_size(file.get());
    if (size < 0)
        return -3;
    if (size > kReadLimit)
        return -2;
    // An empty file asks for one byte, because malloc(0) may return null and that would look like
    // running out of memory.
    std::unique_ptr<uint8_t, free_deleter> data(
        static_cast<uint8_t *>(std::malloc(size ? static_cast<size_t>(size) : 1)));
    if (!data)
        return -3;
    if (!rivtex::seek_to(file.get(), 0))
        return -3;
    if (std::fread(data.get(), 1, static_cast<size_t>(size), file.get()) !=
        static_cast<size_t>(size)) {
        return -3;
    }
    *buffer = data.release();
    return static_cast<int32_t>(size);
}

extern "C" int32_t write_whole_file(const char *path, const uint8_t *data, int32_t length) {
    // Checked before the open, since "wb" would already have created or emptied the file, and the
    // cast to size_t would turn -1 into a huge count.
    if (length < 0) {
        rivtex::report_error("Refusing to write a negative length (%d) to \"%s\"\n",
                             static_cast<int>(length), path);
        return -1;
    }
    file_ptr file(rivtex::open_file(path, "wb"));
    if (!file) {
        std::perror(path);
        std::fflush(stderr);
        return -1;
    }
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), file.get());
    // Buffered bytes that cannot reach the file are lost: not a success.
    if (std::fclose(file.release()) != 0 && written == static_cast<size_t>(length)) {
        // Reached when fwrite took all the bytes but the close failed. After a short write the
        // smaller count is returned below without a message.
        std::perror(path);
        std::fflush(stderr);
        return -1;
    }
    return static_cast<int32_t>(written);
}

extern "C" int32_t copy_whole_file(const char *src_path, const char *dst_path) {
    uint8_t *data = nullptr;
    const int32_t size = read_whole_file(src_path, &data);
    // Also frees the one-byte buffer of an empty source; after a failed read it holds null and
    // frees nothing.
    std::unique_ptr<uint8_t, free_deleter> owned(data);
    if (size <= 0)
        return size;
    // A short write, say 7 of 10 bytes, becomes -1 here.
    return write_whole_file(dst_path, owned.get(), size) == size ? size : -1;
}

extern "C" void ensure_directory(const char *path) {
    if (rivtex::status_of(path).kind == rivtex::path_kind::missing)
        rivtex::make_directory(path);
}

extern "C" void release_buffer(uint8_t **buffer) {
    if (*buffer) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}
