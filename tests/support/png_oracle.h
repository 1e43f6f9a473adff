// libpng's own reading of a PNG file, as the reference the tests compare with.
#ifndef RIVTEX_PNG_ORACLE_H
#define RIVTEX_PNG_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace rivtex::testing {

struct decoded_png {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, row after row
};

decoded_png decode_png_rgba(const std::string &path);

}  // namespace rivtex::testing

#endif
