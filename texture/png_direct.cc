#include "texture/png_direct.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "texture/texture_internal.h"

namespace rivtex::texture_detail {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Images whose filtered bytes are larger are left to libpng, which holds a
// row at a time instead of the whole image.
constexpr uint64_t kLargestFiltered = 16u << 20;
// A thread keeps its buffer for the filtered bytes up to this size.
constexpr size_t kKeptScratch = 1u << 20;

constexpr uint32_t chunk_type(const char (&name)[5]) {
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
           uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}
constexpr uint32_t kIHDR = chunk_type("IHDR");
constexpr uint32_t kIDAT = chunk_type("IDAT");
constexpr uint32_t kIEND = chunk_type("IEND");
constexpr uint32_t kTRNS = chunk_type("tRNS");
// Lower case first letter: a chunk a reader may pass over.
constexpr uint32_t kAncillaryBit = 0x20u << 24;
constexpr uint32_t kRowLimit = 0x7FFFFFFFu;

uint32_t read_be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool is_letter(uint8_t c) {
    c |= 0x20;
    return c >= 'a' && c <= 'z';
}

struct chunk {
    uint32_t type = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
};

// The chunk at *at when it lies whole in the file, with a valid name and
// CRC; *at moves past it.
bool read_chunk(const uint8_t *file, size_t size, size_t *at, chunk *c) {
    if (size - *at < 12)
        return false;
    const uint8_t *p = file + *at;
    const uint32_t length = read_be32(p);
    if (length > kRowLimit || length > size - *at - 12)
        return false;
    for (int i = 4; i < 8; ++i) {
        if (!is_letter(p[i]))
            return false;
    }
    if (crc32(0, p + 4, length + 4) != read_be32(p + 8 + length))
        return false;
    *c = {read_be32(p + 4), p + 8, length};
    *at += size_t{length} + 12;
    return true;
}

// One zlib stream per thread, reset for each image; the Adler-32 of the
// inflated bytes is not checked, as the chunks' CRCs cover every byte.
class inflater {
  public:
    inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~inflater() {
        if (ready_)
            inflateEnd(&stream_);
    }
    inflater(const inflater &) = delete;
    inflater &operator=(const inflater &) = delete;

    z_stream *start(uint8_t *out, uint32_t size) {
        if (!ready_ || inflateReset(&stream_) != Z_OK || inflateValidate(&stream_, 0) != Z_OK)
            return nullptr;
        stream_.next_out = out;
        stream_.avail_out = size;
        return &stream_;
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

enum class fed { more, ended, failed };

// Inflates one IDAT chunk's data. The stream must end exactly where the
// image does and its last chunk's data does.
fed inflate_chunk(z_stream *stream, const chunk &c) {
    stream->next_in = const_cast<Bytef *>(c.data);
    stream->avail_in = c.length;
    const int status = inflate(stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END)
        return stream->avail_in == 0 && stream->avail_out == 0 ? fed::ended : fed::failed;
    if (status != Z_OK && !(status == Z_BUF_ERROR && c.length == 0))
        return fed::failed;
    return stream->avail_in == 0 ? fed::more : fed::failed;
}

// Whether the zlib stream's window, which CMF gives, holds all the image or
// is the largest there is. With it, a distance is valid or not alike whether
// the image is inflated in one go or a row at a time.
bool window_covers(uint8_t cmf, uint32_t filtered_size) {
    const uint32_t method = cmf & 0x0F, window_log = (cmf >> 4) + 8;
    return method == Z_DEFLATED && window_log <= 15 &&
           (window_log == 15 || (1u << window_log) >= filtered_size);
}

// The filtered bytes of the image, every IDAT chunk inflated in one buffer,
// once the rest of the file has been checked up to IEND.
bool inflate_image(const uint8_t *file, size_t size, size_t at, uint8_t *filtered,
                   uint32_t filtered_size) {
    thread_local inflater of_thread;
    z_stream *stream = of_thread.start(filtered, filtered_size);
    if (!stream)
        return false;
    bool in_data = false, data_over = false, ended = false, first = true;
    chunk c;
    while (read_chunk(file, size, &at, &c)) {
        if (c.type == kIDAT) {
            if (data_over || ended)
                return false;
            in_data = true;
            if (first && c.length > 0) {
                if (!window_covers(c.data[0], filtered_size))
                    return false;
                first = false;
            }
            const fed result = inflate_chunk(stream, c);
            if (result == fed::failed)
                return false;
            ended = result == fed::ended;
            continue;
        }
        data_over = in_data;
        if (c.type == kIEND)
            return ended && c.length == 0;
        if ((c.type & kAncillaryBit) == 0 || c.type == kTRNS)
            return false;
    }
    return false;
}

using lanes = int16_t __attribute__((vector_size(8)));

template <unsigned kBytes>
lanes load(const uint8_t *p) {
    const lanes v = {p[0], p[1], p[2], static_cast<int16_t>(kBytes == 4 ? p[3] : 0)};
    return v;
}

template <unsigned kBytes>
void store(uint8_t *p, lanes v) {
    for (unsigned i = 0; i < kBytes; ++i)
        p[i] = static_cast<uint8_t>(v[i]);
}

lanes absolute(lanes v) {
    const lanes sign = v >> 15;
    return (v ^ sign) - sign;
}

// One row of pixels of kBytes bytes, its filter undone against the row above
// (zeros for the first).
template <unsigned kBytes>
bool unfilter_row(uint8_t filter, const uint8_t *in, const uint8_t *above, uint8_t *row,
                  size_t size) {
    switch (filter) {
        case 0:
            std::memcpy(row, in, size);
            return true;
        case 2:
            for (size_t i = 0; i < size; ++i)
                row[i] = static_cast<uint8_t>(in[i] + above[i]);
            return true;
        case 1: {
            lanes left = {0, 0, 0, 0};
            for (size_t i = 0; i < size; i += kBytes) {
                left = (load<kBytes>(in + i) + left) & 0xFF;
                store<kBytes>(row + i, left);
            }
            return true;
        }
        case 3: {
            lanes left = {0, 0, 0, 0};
            for (size_t i = 0; i < size; i += kBytes) {
                left = (load<kBytes>(in + i) + ((left + load<kBytes>(above + i)) >> 1)) & 0xFF;
                store<kBytes>(row + i, left);
            }
            return true;
        }
        case 4: {
            // The predictor nearest left + up - upper left, in that order
            // on ties.
            lanes left = {0, 0, 0, 0}, upper_left = {0, 0, 0, 0};
            for (size_t i = 0; i < size; i += kBytes) {
                const lanes up = load<kBytes>(above + i);
                const lanes p = up - upper_left, q = left - upper_left;
                const lanes pa = absolute(p), pb = absolute(q), pc = absolute(p + q);
                const lanes take_left = (pa <= pb) & (pa <= pc);
                const lanes take_up = ~take_left & (pb <= pc);
                const lanes predictor =
                    (left & take_left) | (up & take_up) | (upper_left & ~(take_left | take_up));
                left = (load<kBytes>(in + i) + predictor) & 0xFF;
                store<kBytes>(row + i, left);
                upper_left = up;
            }
            return true;
        }
        default:
            return false;
    }
}

// Undoes every row's filter into out, 8-bit RGBA.
template <unsigned kBytes>
bool unfilter_image(const uint8_t *filtered, uint32_t width, uint32_t height, uint8_t *out) {
    const size_t row_size = size_t{width} * kBytes;
    std::vector<uint8_t> zeros(row_size, 0);
    if constexpr (kBytes == 4) {
        const uint8_t *above = zeros.data();
        for (uint32_t y = 0; y < height; ++y, filtered += row_size + 1) {
            uint8_t *row = out + y * row_size;
            if (!unfilter_row<4>(filtered[0], filtered + 1, above, row, row_size))
                return false;
            above = row;
        }
    } else {
        std::vector<uint8_t> rows(2 * row_size);
        const uint8_t *above = zeros.data();
        for (uint32_t y = 0; y < height; ++y, filtered += row_size + 1) {
            uint8_t *row = rows.data() + (y & 1) * row_size;
            if (!unfilter_row<3>(filtered[0], filtered + 1, above, row, row_size))
                return false;
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                std::memcpy(out, row + 3 * x, 3);
                out[3] = 0xFF;
            }
            above = row;
        }
    }
    return true;
}

// The filtered bytes' buffer of this thread, given back when it was large.
class scratch_buffer {
  public:
    explicit scratch_buffer(size_t size) : bytes_(of_thread()) { bytes_.resize(size); }
    ~scratch_buffer() {
        if (bytes_.capacity() > kKeptScratch) {
            bytes_.clear();
            bytes_.shrink_to_fit();
        }
    }
    scratch_buffer(const scratch_buffer &) = delete;
    scratch_buffer &operator=(const scratch_buffer &) = delete;
    uint8_t *data() { return bytes_.data(); }

  private:
    static std::vector<uint8_t> &of_thread() {
        thread_local std::vector<uint8_t> bytes;
        return bytes;
    }
    std::vector<uint8_t> &bytes_;
};

rgba_pixel *decode(const uint8_t *data, size_t size, uint32_t byte_limit, int32_t *width,
                   int32_t *height) {
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return nullptr;
    size_t at = sizeof kSignature;
    chunk header;
    if (!read_chunk(data, size, &at, &header) || header.type != kIHDR || header.length != 13)
        return nullptr;
    const uint32_t w = read_be32(header.data), h = read_be32(header.data + 4);
    const uint8_t depth = header.data[8], colour = header.data[9];
    if (w == 0 || h == 0 || w > kRowLimit || h > kRowLimit || depth != 8 ||
        (colour != 2 && colour != 6) || header.data[10] != 0 || header.data[11] != 0 ||
        header.data[12] != 0) {
        return nullptr;
    }
    const uint32_t bytes_per_pixel = colour == 6 ? 4 : 3;
    const uint64_t filtered_size = (uint64_t{w} * bytes_per_pixel + 1) * h;
    const uint64_t pixel_bytes = uint64_t{w} * h * 4;
    if (pixel_bytes > byte_limit || filtered_size > kLargestFiltered)
        return nullptr;

    scratch_buffer filtered(filtered_size);
    if (!inflate_image(data, size, at, filtered.data(), static_cast<uint32_t>(filtered_size)))
        return nullptr;
    buffer_ptr pixels(static_cast<uint8_t *>(std::malloc(pixel_bytes)));
    if (!pixels)
        return nullptr;
    const bool done = bytes_per_pixel == 4 ? unfilter_image<4>(filtered.data(), w, h, pixels.get())
                                           : unfilter_image<3>(filtered.data(), w, h, pixels.get());
    if (!done)
        return nullptr;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return reinterpret_cast<rgba_pixel *>(pixels.release());
}

}  // namespace

rgba_pixel *decode_png_direct(const uint8_t *data, size_t size, uint32_t byte_limit, int32_t *width,
                              int32_t *height) {
    // Out of memory for its buffers, the file is left to libpng too, which
    // reports what it cannot allocate.
    try {
        return decode(data, size, byte_limit, width, height);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace rivtex::texture_detail
