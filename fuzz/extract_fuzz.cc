// The extraction run on ROM images whose scan range starts with the input:
// MIO0 marks with anything after them, in any of the three byte orders.
// The first byte's bit 7 gives the image another byte order, its bits 0-1
// which (1 byte-swapped, 2 word-swapped; else big-endian), and its bit 2
// makes every second PNG file fail to be written.
//
// The images stay in memory across executions, and the PNG files go to the
// run's writer hook instead of libpng and the disk: neither is what this
// target tests, and together they cost a hundred times the rest. The
// big-endian image is never swapped, so the pages the input does not reach
// stay the kernel's zero page and the scan over them reads from cache; a
// swap writes every page, so swapped images have an image of their own, and
// take the extra flag bit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dumper/extract.h"
#include "dumper/options.h"
#include "rom/layout.h"

namespace {

constexpr uint32_t kRomSize = rivtex::kMinRomSize;

std::filesystem::path scratch_root() {
    if (std::filesystem::is_directory("/dev/shm"))
        return "/dev/shm";
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// An image of zeros in fresh anonymous memory, with the bytes the last input
// wrote there.
struct image {
    uint8_t *bytes = nullptr;
    size_t used = 0;
    image() {
        void *p =
            mmap(nullptr, kRomSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        bytes = static_cast<uint8_t *>(p);
    }
    ~image() { munmap(bytes, kRomSize); }
};

struct scratch {
    std::string out_dir;
    image big_endian, swapped;
    scratch() {
        out_dir = (scratch_root() / ("rivtex-extract-fuzz-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(out_dir);
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(out_dir, ignored);
    }
};

// What the run hands the writer: the directory's files in scan order, named
// by their offsets, with 64 x 64 pixels.
struct writes {
    const std::string *dir = nullptr;
    bool fail_every_second = false;
    unsigned count = 0;
    unsigned failed = 0;
    unsigned long last_offset = 0;
};

int write_png(void *context, const rgba_pixel *pixels, const char *path) {
    auto *w = static_cast<writes *>(context);
    const size_t dir_length = w->dir->size();
    if (std::strncmp(path, w->dir->c_str(), dir_length) != 0 || path[dir_length] != '/')
        std::abort();
    char *end = nullptr;
    const unsigned long offset = std::strtoul(path + dir_length + 1, &end, 16);
    if (std::strcmp(end, ".png") != 0 || offset < rivtex::kScanStart || offset > rivtex::kScanEnd ||
        offset % rivtex::kScanStep != 0 || (w->count > 0 && offset <= w->last_offset))
        std::abort();
    w->last_offset = offset;
    // RGBA16 colours have one bit of alpha.
    for (int k = 0; k < rivtex::kTextureWidth * rivtex::kTextureHeight; ++k) {
        if (pixels[k].alpha != 0 && pixels[k].alpha != 255)
            std::abort();
    }
    const bool fail = w->fail_every_second && w->count % 2 == 1;
    ++w->count;
    w->failed += fail;
    return fail ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static scratch s;
    if (size < 1 || size > 0x10000)
        return 0;
    static const uint8_t kOrders[3][4] = {
        {0x80, 0x37, 0x12, 0x40}, {0x37, 0x80, 0x40, 0x12}, {0x40, 0x12, 0x37, 0x80}};
    const unsigned order = data[0] & 0x80 && (data[0] & 3) != 3 ? data[0] & 3 : 0;
    image &rom = order == 0 ? s.big_endian : s.swapped;
    // Only the header word and the input's bytes differ from zero, and a run
    // changes nothing else (swapping zeros leaves zeros), so only they are reset.
    std::memset(rom.bytes + rivtex::kScanStart, 0, rom.used);
    std::memcpy(rom.bytes, kOrders[order], 4);
    std::memcpy(rom.bytes + rivtex::kScanStart, data + 1, size - 1);
    rom.used = (size - 1 + 3) & ~size_t{3};  // word swaps stay inside whole words

    rivtex::dump_options options = rivtex::default_dump_options;
    std::snprintf(options.png_dir, sizeof options.png_dir, "%s", s.out_dir.c_str());
    std::snprintf(options.rom_path, sizeof options.rom_path, "fuzz.z64");
    rivtex::verbose = 0;
    writes w;
    w.dir = &s.out_dir;
    w.fail_every_second = data[0] & 4;
    const rivtex::png_writer writer = {write_png, &w};
    const int status = rivtex::extract_from_rom(options, rom.bytes, kRomSize, 1, &writer);
    if (status != 0 && status != 1)
        std::abort();
    if (w.failed > 0 && status == 0)
        std::abort();
    return 0;
}
