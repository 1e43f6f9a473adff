#include "texture/png_memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/report.h"

namespace rivtex::texture_detail {

namespace {

// Each block carries its size in front, since libpng frees by pointer alone.
constexpr size_t kHeader = alignof(std::max_align_t);
constexpr size_t kKeptBlocks = 32;
// Larger blocks (the rows of a large image, a buffer a damaged file asked
// for) go back to malloc: kept, they would hold their memory for the life of
// the thread.
constexpr size_t kLargestKept = size_t{1} << 20;

struct block_cache {
    size_t count = 0;
    void *blocks[kKeptBlocks];
    ~block_cache() {
        for (size_t i = 0; i < count; ++i)
            std::free(blocks[i]);
    }
};

thread_local block_cache cache;

size_t size_of(const void *block) {
    size_t size;
    std::memcpy(&size, block, sizeof size);
    return size;
}

}  // namespace

png_voidp png_cached_malloc(png_structp, png_alloc_size_t size) {
    for (size_t i = cache.count; i-- > 0;) {
        if (size_of(cache.blocks[i]) == size) {
            void *block = cache.blocks[i];
            cache.blocks[i] = cache.blocks[--cache.count];
            return static_cast<char *>(block) + kHeader;
        }
    }
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    void *block = std::malloc(size + kHeader);
    if (!block)
        return nullptr;
    const size_t stored = size;
    std::memcpy(block, &stored, sizeof stored);
    return static_cast<char *>(block) + kHeader;
}

void png_cached_free(png_structp, png_voidp pointer) {
    if (!pointer)
        return;
    void *block = static_cast<char *>(pointer) - kHeader;
    if (size_of(block) > kLargestKept) {
        std::free(block);
        return;
    }
    if (cache.count == kKeptBlocks) {
        // Full: the oldest goes, so the cache follows the image sizes in use.
        std::free(cache.blocks[0]);
        std::memmove(cache.blocks, cache.blocks + 1, (kKeptBlocks - 1) * sizeof(void *));
        --cache.count;
    }
    cache.blocks[cache.count++] = block;
}

void png_error_line(png_structp png, png_const_charp message) {
    rivtex::report_error("libpng error: %s\n", message ? message : "undefined");
    png_longjmp(png, 1);
}

void png_warning_line(png_structp, png_const_charp message) {
    rivtex::report_error("libpng warning: %s\n", message ? message : "undefined");
}

png_structp create_png_writer() {
    return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_line,
                                     png_warning_line, nullptr, png_cached_malloc, png_cached_free);
}

}  // namespace rivtex::texture_detail
