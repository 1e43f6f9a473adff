/*
 * Reads a PNG's dimensions and the first intact tEXt entry under a given keyword, leaving the
 * pixels undecoded. outline_png checks the signature and IHDR, then walks the chunks in file
 * order, seeking past those it cannot use. A bad length or a short read ends the walk but keeps
 * the dimensions already found.
 */
#include <zlib.h>

#include <cstring>
#include <vector>

#include "texture/texture_internal.h"
#include "util/platform.h"

namespace rivtex::texture_detail {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kLargestText = 1u << 20;
constexpr uint32_t kLargestChunk = 0x7FFFFFFFu;

uint32_t read_be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool skip(std::FILE *file, uint32_t bytes) {
    return std::fseek(file, static_cast<long>(bytes), SEEK_CUR) == 0;
}

}  // namespace

png_outline outline_png(const char *path, const char *keyword) {
    png_outline outline;
    const file_ptr file(rivtex::open_file(path, "rb"));
    // The signature, then IHDR, whose CRC is the pixels' reader's to check.
    uint8_t start[8 + 8 + 13];
    if (!file || std::fread(start, 1, sizeof start, file.get()) != sizeof start ||
        std::memcmp(start, kSignature, 8) != 0 || read_be32(start + 8) != 13 ||
        std::memcmp(start + 12, "IHDR", 4) != 0 || !skip(file.get(), 4))
        return outline;
    outline.is_png = true;
    // Signature, length and type take 8 + 4 + 4 bytes, so the width starts at 16.
    outline.width = read_be32(start + 16);
    outline.height = read_be32(start + 20);
    // Comparing the nul too stops "Title" from matching "Title2".
    const size_t keyword_size = std::strlen(keyword) + 1;  // with its nul
    std::vector<uint8_t> chunk;
    uint8_t head[8];
    while (std::fread(head, 1, 8, file.get()) == 8) {
        const uint32_t length = read_be32(head);
        if (length > kLargestChunk || std::memcmp(head + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(head + 4, "tEXt", 4) != 0 || length > kLargestText ||
            length < keyword_size) {
            // Two seeks, because 0x7FFFFFFF + 4 would overflow a 32-bit long. Seeking past the end
            // can succeed; the next fread then ends the loop.
            if (!skip(file.get(), length) || !skip(file.get(), 4))
                break;
            continue;
        }
        // The type, the data and the CRC, which covers the first two.
        chunk.resize(size_t{length} + 8);
        std::memcpy(chunk.data(), head + 4, 4);
        if (std::fread(chunk.data() + 4, 1, size_t{length} + 4, file.get()) != size_t{length} + 4)
            break;
        const uint32_t crc = read_be32(chunk.data() + 4 + length);
        // The CRC is already consumed, so continue lands on the next chunk.
        if (crc32(0, chunk.data(), length + 4) != crc ||
            std::memcmp(chunk.data() + 4, keyword, keyword_size) != 0)
            continue;
        // With "Title", a length of 11 leaves 11 - 6 = 5 bytes of text.
        outline.text.emplace(reinterpret_cast<const char *>(chunk.data()) + 4 + keyword_size,
                             length - keyword_size);
        break;
    }
    return outline;
}

}  // namespace rivtex::texture_detail
