// Shared pieces of the codec's file wrappers; not part of the public header.
#ifndef RIVTEX_MIO0_INTERNAL_H
#define RIVTEX_MIO0_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace rivtex::mio0_detail {

// Result codes of the file-to-file operations.
enum : int32_t {
    kDone = 0,
    kInputNotOpened = 1,
    kInputShort = 2,
    kNotABlock = 3,
    kOutputNotOpened = 4,
    kOutputShort = 5,
};

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using buffer_ptr = std::unique_ptr<uint8_t[], free_deleter>;

// Writes the message to standard error and flushes it.
[[gnu::format(printf, 1, 2)]] void report_error(const char *format, ...);

// Never null for size 0, so an empty buffer is told apart from a failure.
// A failure is reported on standard error.
buffer_ptr allocate(uint64_t size);

// A packer's working memory for one call. Up to kKeptWorkspace bytes come
// from a buffer each thread keeps between calls: the import packs thousands
// of textures on each thread, and memory fresh from the system costs a page
// fault every 4 KiB. Larger sizes, or a call made while the thread's buffer
// is in use, get memory of their own from malloc, which hands the same pages
// out again: the workspaces of a 64 × 64 texture (some 100 and 300 KiB) are
// among them, so that between packs the fit and the import's other work on
// that thread use those pages instead of more. get() is null when the memory
// could not be had (reported on standard error). The contents are left as
// they were.
class workspace {
  public:
    static constexpr uint64_t kKeptWorkspace = uint64_t{1} << 16;

    explicit workspace(uint64_t size);
    ~workspace();
    workspace(const workspace &) = delete;
    workspace &operator=(const workspace &) = delete;

    uint8_t *get() const { return data_; }

  private:
    uint8_t *data_ = nullptr;
    bool kept_ = false;
    buffer_ptr own_;
};

// Creates or empties out_path and writes the bytes: kDone, kOutputNotOpened
// or kOutputShort (a failed close loses buffered bytes, so it counts too).
int32_t write_output(const char *out_path, const uint8_t *data, size_t count);

// The most bytes any block of block_size bytes can inflate to. Areas may
// overlap each other and the header, so one byte can serve as a pair byte
// (9 output bytes per byte) and as a literal (1 more).
inline uint64_t max_inflated_size(uint64_t block_size) {
    return block_size * 10;
}

}  // namespace rivtex::mio0_detail

#endif
