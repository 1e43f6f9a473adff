// The extraction run on ROM images whose scan range starts with the input:
// MIO0 marks with anything after them, in any of the three byte orders.
// The first byte picks the order (its value modulo 3) and, in bit 0 of its
// value divided by 3, whether every second PNG file fails to be written.
//
// One image stays in memory across executions, and the PNG files go to the
// run's writer hook instead of libpng and the disk: neither is what this
// target tests, and together they cost a hundred times the rest.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

struct scratch {
    std::string out_dir;
    std::vector<uint8_t> rom;
    size_t used = 0;
    scratch() : rom(kRomSize, 0) {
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
    // Only the header word and the input's bytes differ from zero, and a run
    // changes nothing else (swapping zeros leaves zeros), so only they are reset.
    std::fill_n(s.rom.begin() + rivtex::kScanStart, s.used, 0);
    std::memcpy(s.rom.data(), kOrders[data[0] % 3], 4);
    std::memcpy(s.rom.data() + rivtex::kScanStart, data + 1, size - 1);
    s.used = (size - 1 + 3) & ~size_t{3};  // word swaps stay inside whole words

    rivtex::dump_options options = rivtex::default_dump_options;
    std::snprintf(options.png_dir, sizeof options.png_dir, "%s", s.out_dir.c_str());
    std::snprintf(options.rom_path, sizeof options.rom_path, "fuzz.z64");
    rivtex::verbose = 0;
    writes w;
    w.dir = &s.out_dir;
    w.fail_every_second = (data[0] / 3) & 1;
    const rivtex::png_writer writer = {write_png, &w};
    const int status = rivtex::extract_from_rom(options, s.rom.data(), kRomSize, 1, &writer);
    if (status != 0 && status != 1)
        std::abort();
    if (w.failed > 0 && status == 0)
        std::abort();
    return 0;
}
