/*
 * Loads a whole file into memory and copies a palette out of such a buffer. The path given along
 * with the buffer serves the error message alone, so one loaded file can supply both texels and
 * palette.
 */
#include "convert/input.h"

#include <cerrno>
#include <cstring>

#include "util/report.h"
#include "util/util.h"

namespace rivtex::convert {

bool read_input(const std::string &path, file_bytes *file) {
    uint8_t *buffer = nullptr;
    // Cleared so that a nonzero errno in the messages below stems from this read and not from an
    // earlier call.
    errno = 0;
    const int32_t size = read_whole_file(path.c_str(), &buffer);
    if (size == -1) {
        report_error("Error opening \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (size == -2) {
        report_error("Error reading \"%s\": larger than 256 MiB\n", path.c_str());
        return false;
    }
    if (size < 0) {
        report_error("Error reading \"%s\"%s%s\n", path.c_str(), errno ? ": " : "",
                     errno ? std::strerror(errno) : "");
        return false;
    }
    file->data.reset(buffer);
    file->size = static_cast<uint32_t>(size);
    return true;
}

bool read_palette(const file_bytes &file, const std::string &path, uint32_t offset,
                  uint32_t entries, ci_palette *palette) {
    const uint64_t bytes = uint64_t{entries} * 2;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 in 32 bits
    // and pass.
    if (uint64_t{offset} + bytes > file.size) {
        report_error(
            "Error reading the palette of %u entries at 0x%X from \"%s\": it passes the end "
            "(0x%X bytes)\n",
            static_cast<unsigned>(entries), static_cast<unsigned>(offset), path.c_str(),
            static_cast<unsigned>(file.size));
        return false;
    }
    std::memset(palette->texels, 0, sizeof palette->texels);
    std::memcpy(palette->texels, file.data.get() + offset, bytes);
    return true;
}

}  // namespace rivtex::convert
