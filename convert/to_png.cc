// to-png: texels of a file, plain or in a MIO0 block, to a PNG file.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "convert/input.h"
#include "mio0/mio0.h"
#include "mio0/mio0_internal.h"
#include "texture/texture.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::convert {

namespace {

// The texel bytes of the image; nothing after one line when the size is
// refused.
bool texel_bytes_of(const convert_options &options, uint32_t *bytes) {
    // Rounds up to whole bytes over the image as a whole, not row by row: 3 x 3 texels of ci4 are
    // 36 bits, and (36 + 7) / 8 gives 5 bytes.
    const uint64_t count =
        (uint64_t{options.width} * options.height * static_cast<uint64_t>(options.format->depth) +
         7) /
        8;
    // A zero side would leave nothing to write, and a side above INT32_MAX would not survive the
    // casts to int32_t in decode and write_png.
    if (options.width == 0 || options.height == 0 || options.width > INT32_MAX ||
        options.height > INT32_MAX || count > INT32_MAX) {
        report_error(
            "Error invalid texture size %u x %u: each side 1 or more, the %s texels at most "
            "0x7FFFFFFF bytes\n",
            static_cast<unsigned>(options.width), static_cast<unsigned>(options.height),
            options.format->name);
        return false;
    }
    *bytes = static_cast<uint32_t>(count);
    return true;
}

// On success texels points into the buffer of in, which therefore has to outlive it; nothing is
// copied.
bool plain_texels(const convert_options &options, const file_bytes &in, uint32_t bytes,
                  const uint8_t **texels) {
    // Added in 64 bits, since a large offset plus bytes could wrap in 32 bits and seem to lie
    // inside the file.
    if (uint64_t{options.offset} + bytes > in.size) {
        report_error(
            "Error reading 0x%X texel bytes at 0x%X from \"%s\": they pass the end (0x%X "
            "bytes)\n",
            static_cast<unsigned>(bytes), static_cast<unsigned>(options.offset), options.in.c_str(),
            static_cast<unsigned>(in.size));
        return false;
    }
    *texels = in.data.get() + options.offset;
    return true;
}

// Inflates the block at the offset into raw, which then owns the bytes. The checks run from the
// cheapest fact to the most costly: offset, header, byte order, sizes, and only then the
// allocation and the inflation.
bool inflated_texels(const convert_options &options, const file_bytes &in, uint32_t bytes,
                     malloc_ptr<uint8_t[]> *raw) {
    const unsigned at = options.offset;
    const char *path = options.in.c_str();
    // Comes first so that the subtraction giving held cannot wrap and block points at a byte of
    // the file.
    if (options.offset >= in.size) {
        report_error("Error reading a MIO0 block at 0x%X of \"%s\": the file ends at 0x%X\n", at,
                     path, static_cast<unsigned>(in.size));
        return false;
    }
    const uint8_t *block = in.data.get() + options.offset;
    const uint32_t held = in.size - options.offset;
    mio0_params params;
    // mio0_read_params is given no length, so held is compared with the header size before the
    // call; the order of the two tests matters.
    if (held < MIO0_HEADER_SIZE || !mio0_read_params(block, &params)) {
        report_error("Error no MIO0 block at 0x%X of \"%s\"\n", at, path);
        return false;
    }
    if (!params.is_big_endian) {
        report_error(
            "Error the MIO0 block at 0x%X of \"%s\" is byte-swapped (IM0O); only big-endian "
            "blocks are read\n",
            at, path);
        return false;
    }
    // A block that inflates to more than the image needs is accepted and the rest ignored, so
    // 0x1000 bytes may serve a texture of 0x800. With fewer, the decoder would read past the end
    // of raw.
    if (params.raw_size < bytes) {
        report_error(
            "Error the MIO0 block at 0x%X of \"%s\" inflates to 0x%X bytes, fewer than the 0x%X "
            "bytes of the texels\n",
            at, path, static_cast<unsigned>(params.raw_size), static_cast<unsigned>(bytes));
        return false;
    }
    // A size no block of the bytes held can reach is refused before it is
    // allocated.
    if (params.raw_size > mio0_detail::max_inflated_size(held)) {
        report_error("Error corrupt MIO0 block at 0x%X of \"%s\"\n", at, path);
        return false;
    }
    // Taken from malloc because malloc_ptr releases it with free.
    raw->reset(static_cast<uint8_t *>(std::malloc(params.raw_size)));
    if (!*raw) {
        report_error("Error allocating %u bytes\n", static_cast<unsigned>(params.raw_size));
        return false;
    }
    if (mio0_inflate(block, held, raw->get(), nullptr) < 0) {
        report_error("Error corrupt MIO0 block at 0x%X of \"%s\"\n", at, path);
        return false;
    }
    return true;
}

// Messages folded into one line, without their line ends.
std::string one_line(const message_log &log) {
    // Inner line ends become spaces and messages are joined by "; ": "a\n" followed by "b\nc\n"
    // gives "a; b c". A message of nothing but line ends is skipped, so it leaves no stray
    // separator.
    std::string line;
    for (const auto &message : log.messages()) {
        std::string text = message.second;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (char &c : text)
            c = c == '\n' ? ' ' : c;
        if (text.empty())
            continue;
        line += line.empty() ? "" : "; ";
        line += text;
    }
    return line;
}

// The writers' own lines (libpng's among them) come as one line naming the
// output, never the temporary file alone.
bool write_png(const convert_options &options, const void *image, const ci_palette &palette) {
    // The PNG is written to the temporary path, and commit is reached only when the writer has
    // returned 0.
    pending_file out;
    if (!out.open(options.out.c_str()))
        return false;
    const int32_t width = static_cast<int32_t>(options.width);
    const int32_t height = static_cast<int32_t>(options.height);
    const char *path = out.temporary_path().c_str();
    message_log messages;
    int32_t written = -1;
    int error = 0;
    {
        // Captures the writers' reports until the end of this block. The block has to close before
        // report_error below, or the final message would land in the log too.
        capture_reports capture(&messages);
        errno = 0;
        // image carries no type, so each cast has to match what decode made: indices with -i, RGBA
        // pixels for rgba and for ci without -i, ia_pixel for ia and i.
        if (options.indexed) {
            written = save_ci_png(static_cast<const uint8_t *>(image), &palette, width, height,
                                  options.format->depth, path);
        } else if (options.format->kind == texel_kind::rgba ||
                   options.format->kind == texel_kind::ci) {
            written = save_rgba_png(static_cast<const rgba_pixel *>(image), width, height, path);
        } else {
            written = save_ia_png(static_cast<const ia_pixel *>(image), width, height, path);
        }
        // Copied at once, before the end of the capture or the building of the message can change
        // errno.
        error = errno;
    }
    if (written != 0) {
        // A failed write leaves its cause in errno (a full disk, say); the
        // writers' own lines do not name it.
        std::string reason = one_line(messages);
        // The right side is built in full before it is appended, so both tests see the old reason.
        // Logged lines "a" and error text "b" give "a (b)"; with no logged lines the result is
        // just "b".
        if (error != 0)
            reason += (reason.empty() ? "" : " (") + std::string(std::strerror(error)) +
                      (reason.empty() ? "" : ")");
        report_error("Error writing PNG file \"%s\"%s%s\n", options.out.c_str(),
                     reason.empty() ? "" : ": ", reason.c_str());
        return false;
    }
    return out.commit();
}

// The image to write: pixels of the PNG's kind, or indices with -i.
void *decode(const convert_options &options, const uint8_t *texels, const ci_palette &palette) {
    // The result is owned by the caller and released with free. Its element type depends on the
    // format and on -i, and write_png makes the same choice again, so a change here needs one
    // there.
    const int32_t width = static_cast<int32_t>(options.width);
    const int32_t height = static_cast<int32_t>(options.height);
    const int32_t depth = options.format->depth;
    switch (options.format->kind) {
        case texel_kind::rgba:
            return texels_to_rgba(texels, width, height, depth);
        case texel_kind::ia:
            return texels_to_ia(texels, width, height, depth);
        case texel_kind::i:
            return texels_to_i(texels, width, height, depth);
        case texel_kind::ci:
            if (options.indexed)
                return texels_to_ci(texels, width, height, depth);
            return depth == 8 ? ci8_to_rgba(texels, &palette, width, height, 16)
                              : ci4_to_rgba(texels, &palette, width, height, 16);
    }
    // Reached only for a kind outside the enumeration; run_to_png takes null as failure.
    return nullptr;
}

}  // namespace

// Checks the size before it opens a file, then loads the input, the palette for ci formats and the
// texels, decodes them and writes the PNG. Each step that fails ends the run with 1.
int run_to_png(const convert_options &options) {
    uint32_t bytes = 0;
    if (!texel_bytes_of(options, &bytes))
        return 1;
    file_bytes in;
    if (!read_input(options.in, &in))
        return 1;
    // Zeroed because it is passed to decode and write_png for every format, though only ci formats
    // fill it.
    ci_palette palette{};
    if (options.format->kind == texel_kind::ci) {
        const uint32_t entries = options.format->depth == 8 ? 256 : 16;
        file_bytes other;
        // Without -p the palette comes from in, so the input is not read twice. options_agree has
        // set palette_file to the input's name, which keeps the messages of read_palette right.
        const bool own_file = options.palette_given;
        if (own_file && !read_input(options.palette_file, &other))
            return 1;
        if (!read_palette(own_file ? other : in, options.palette_file, options.palette_offset,
                          entries, &palette)) {
            return 1;
        }
    }
    // Declared outside the branch so that the inflated bytes live until the image is decoded;
    // stays null for plain texels.
    malloc_ptr<uint8_t[]> raw;
    const uint8_t *texels = nullptr;
    if (options.mio0) {
        if (!inflated_texels(options, in, bytes, &raw))
            return 1;
        texels = raw.get();
    } else if (!plain_texels(options, in, bytes, &texels)) {
        return 1;
    }
    const malloc_ptr<void> image(decode(options, texels, palette));
    if (!image)
        return 1;
    return write_png(options, image.get(), palette) ? 0 : 1;
}

}  // namespace rivtex::convert
