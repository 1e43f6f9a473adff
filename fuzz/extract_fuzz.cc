// The extraction run on ROM images whose scan range starts with the input:
// MIO0 marks with anything after them, in any of the three byte orders.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dumper/extract.h"
#include "dumper/options.h"

namespace {

constexpr uint32_t kScanStart = 0x145470;
constexpr uint32_t kRomSize = 0x63E0F8 + 384;

struct scratch {
    std::string out_dir;
    std::vector<uint8_t> rom;
    size_t used = 0;
    scratch() : rom(kRomSize, 0) {
        out_dir = "/tmp/rivtex-extract-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(out_dir);
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(out_dir, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static scratch s;
    if (size < 1 || size > 0x10000)
        return 0;
    // The first byte picks the byte order the image is stored in.
    static const uint8_t kOrders[3][4] = {
        {0x80, 0x37, 0x12, 0x40}, {0x37, 0x80, 0x40, 0x12}, {0x40, 0x12, 0x37, 0x80}};
    // Only the header word and the input's bytes differ from zero, and a run
    // changes nothing else (swapping zeros leaves zeros), so only they are reset.
    std::fill_n(s.rom.begin() + kScanStart, s.used, 0);
    std::memcpy(s.rom.data(), kOrders[data[0] % 3], 4);
    std::memcpy(s.rom.data() + kScanStart, data + 1, size - 1);
    s.used = (size - 1 + 3) & ~size_t{3};  // word swaps stay inside whole words

    rivtex::dump_options options = rivtex::default_dump_options;
    std::snprintf(options.png_dir, sizeof options.png_dir, "%s", s.out_dir.c_str());
    std::snprintf(options.rom_path, sizeof options.rom_path, "fuzz.z64");
    rivtex::verbose = 0;
    rivtex::extract_from_rom(options, s.rom.data(), kRomSize);
    return 0;
}
