// Both PNG readers on arbitrary file contents. Colour types other than RGBA
// and gray+alpha end the process by design, so they are skipped here, and so
// are images too large to be worth the memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "texture/texture.h"

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool reader_would_exit_or_swell(const uint8_t *data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 29 || std::memcmp(data, kSignature, 8) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0) {
        return false;
    }
    const uint64_t pixels = uint64_t{be32(data + 16)} * be32(data + 20);
    return (data[25] != 4 && data[25] != 6) || pixels > (1u << 20);
}

const std::string &input_path() {
    static const std::string path = "/tmp/rivtex-png-fuzz-" + std::to_string(getpid()) + ".png";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (reader_would_exit_or_swell(data, size))
        return 0;
    const std::string &path = input_path();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int32_t width = -1, height = -1;
    rgba_pixel *rgba = load_png_rgba(path.c_str(), &width, &height);
    if (!rgba && (width != 0 || height != 0))
        std::abort();
    std::free(rgba);
    ia_pixel *ia = load_png_ia(path.c_str(), &width, &height);
    if (!ia && (width != 0 || height != 0))
        std::abort();
    std::free(ia);
    std::remove(path.c_str());
    return 0;
}
