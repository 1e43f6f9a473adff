// Writes a synthetic ROM image for the dumper to work on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rom/testing/sample_rom.h"
#include "util/report.h"
#include "util/util.h"

namespace {

[[noreturn]] void usage() {
    rivtex::report_error(
        "Usage: make_sample_rom [-n BLOCKS] [-s SIZE] [-S SEED] [-o OUT]\n"
        "\n"
        "Writes a synthetic kart ROM image: palettes and 64 x 64 MIO0 textures.\n"
        " -n BLOCKS  number of textures (default: 36)\n"
        " -s SIZE    image size in bytes, at least 0x63E278 (default: 0x800000)\n"
        " -S SEED    seed of the drawings (default: 1)\n"
        " -o OUT     output file (default: \"sample.z64\")\n");
    std::exit(1);
}

// Base 0 lets strtoull read decimal, 0x hexadecimal and leading-zero octal, so "4096", "0x1000"
// and "010000" all give 4096. Trailing text such as "12k" is refused through end, and empty text
// through end == text. strtoull accepts a minus sign and wraps the value, hence the separate test
// for a leading '-'. Any failure exits with status 1.
uint32_t number(const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > UINT32_MAX) {
        rivtex::report_error("Not a number from 0 to 0xFFFFFFFF: \"%s\"\n", text);
        std::exit(1);
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

int main(int argc, char **argv) {
    rivtex::sample::rom_options options;
    std::string out = "sample.z64";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument with nothing after it ends in usage. Help
        // is recognised only where an option is expected: "-o -h" names a file "-h".
        if (arg == "-h" || arg == "--help" || i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "-n") {
            options.blocks = number(value);
        } else if (arg == "-s") {
            options.image_size = number(value);
        } else if (arg == "-S") {
            options.seed = number(value);
        } else if (arg == "-o") {
            out = value;
        } else {
            usage();
        }
    }
    rivtex::sample::rom_image image;
    std::string error;
    if (!rivtex::sample::build_rom(options, &image, &error)) {
        rivtex::report_error("Cannot build the image: %s\n", error.c_str());
        return 1;
    }
    const auto size = static_cast<int32_t>(image.bytes.size());
    // The exit status is 0 only when the returned count equals the full image size.
    return write_whole_file(out.c_str(), image.bytes.data(), size) == size ? 0 : 1;
}
