/*
 * Decodes a PNG through libpng's simplified API into RGBA bytes; ok is set last, so a failed read
 * leaves it false, with zero sizes and no pixels.
 */
#include "tests/support/png_oracle.h"

#include <png.h>

#include <cstring>

namespace rivtex::testing {

decoded_png decode_png_rgba(const std::string &path) {
    decoded_png result;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return result;
    // Must come before PNG_IMAGE_SIZE, which computes the buffer size from this format.
    image.format = PNG_FORMAT_RGBA;
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        result.rgba.clear();
        return result;
    }
    result.ok = true;
    result.width = image.width;
    result.height = image.height;
    return result;
}

}  // namespace rivtex::testing
