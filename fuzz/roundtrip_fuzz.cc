// The round trip of a user's edit: a ROM image with a few textures, dumped,
// some pixels edited, imported, dumped again. The second dump must show what
// the matching rule makes of the edited pixels (the old indices preferred),
// the bytes of every texture left alone and everything outside the rewritten
// rooms must stay, and an import that must fail (a texture without room, or
// a colour outside the palette with -x) must leave OUT_ROM as it was.
//
// One input in 4 (by a hash of its bytes) imports with -p, and one in 4
// with a palette file for the first character palette that rotates the
// channels of some of its opaque entries (its transparent entries drawn in
// any colour); an independent statement of what they make of each group
// gives the expected palettes and indices, except for a group whose colours
// must be merged, where only the entries and textures kept are checked.
//
// A texture over its room may take indices of entries of the same colours,
// and with -f (one input in 2 without -x, by the hash) the nearest ones
// whose block fits: the target asks the fit library for them with the
// inputs the import must give it, checks that they keep every pixel's
// colour (the exchange) or kind (the fit), and expects their block.
//
// Each group of a character palette goes through its sheet for one input in
// 2 (by a hash of its bytes): every texture's image is then its cell, with
// an untouched copy beside it as a separate file (the dump's file beside an
// edited cell, or an edited file beside the cell as dumped) or the same edit
// in both; one sheet in 4 has no text chunk and is taken in scan order.
//
// The image is 6.5 MB, and writing and reading such files on tmpfs costs
// three times the rest of an execution, so one input in 64 (by a hash of its
// bytes) goes through files on /dev/shm (or TMPDIR) and the others hand the
// import the image in memory and take OUT_ROM's bytes from it; the PNG files
// are always files. The fault tests check the files themselves.
//
// Input, byte by byte (missing bytes read as 0):
//   flags: bit 0 two textures instead of one, bit 1 -v, bits 2-3 with bit 7
//          the byte order (1 byte-swapped, 2 word-swapped; else, and without
//          bit 7, big-endian: a swapped image costs several passes more),
//          bit 4 -x, bit 5 (through files) an OUT_ROM exists before the
//          import, bit 6 one texture per palette stretch instead of all
//          under the first;
//   palette edits: a count (up to 16), then entry, texel high, texel low;
//   per texture: mode (bits 0-1: no file, the dump as it is, edited; bit 2:
//          noise instead of a pattern; bit 3: stored as literals only; bit 4:
//          the PNG file compressed, as the dump writes it for one input in
//          4 (by a hash of its bytes); without it stored without
//          compression), a size byte, 4 seed bytes, a gap;
//   then edits to the end: texture, position high, position low, count,
//          kind (even: the colour of the palette entry in the next byte;
//          odd: the RGBA colour in the next four).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dumper/extract.h"
#include "dumper/options.h"
#include "fit/fit.h"
#include "import/import.h"
#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "rom/layout.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "texture/texture.h"

namespace {

using rivtex::character_palettes;
using rivtex::kCharacterPaletteSize;
using rivtex::kTextureSize;
using rivtex::kWheelPaletteSize;
using rivtex::rom::byte_order;

constexpr uint32_t kRomSize = rivtex::kMinRomSize;
constexpr uint32_t kWheel = rivtex::kDefaultWheelPalette;
constexpr size_t kPixels = kTextureSize;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

[[noreturn]] void mismatch(const char *what) {
    std::fprintf(stderr, "round trip mismatch: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what) {
    if (!ok)
        mismatch(what);
}

uint32_t align4(uint32_t v) {
    return (v + 3) & ~uint32_t{3};
}

class reader {
  public:
    reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }
    bool done() const { return at_ >= size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// An image, zero but for a few areas, in fresh anonymous memory: the pages
// never written stay mapped to the kernel's zero page, so the passes over the
// whole image (scans, comparisons; a dozen an execution) read from cache
// instead of memory.
class sparse_image {
  public:
    sparse_image() {
        void *p =
            mmap(nullptr, kRomSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        check(p != MAP_FAILED, "cannot map an image");
        bytes_ = static_cast<uint8_t *>(p);
    }
    ~sparse_image() { munmap(bytes_, kRomSize); }
    sparse_image(const sparse_image &) = delete;
    sparse_image &operator=(const sparse_image &) = delete;
    uint8_t *data() { return bytes_; }
    const uint8_t *data() const { return bytes_; }
    uint8_t &operator[](size_t k) { return bytes_[k]; }

  private:
    uint8_t *bytes_ = nullptr;
};

using areas = std::vector<std::pair<uint32_t, uint32_t>>;

// The image in memory in its stored order, with the areas last written. A
// swap touches every page, so swapped images get a buffer of their own and
// big-endian ones stay sparse.
struct stored_image {
    sparse_image bytes;
    areas written;
};

// The per-process state: the input image, kept across executions and
// rewritten only where it changes, the PNG directory and OUT_ROM.
struct scratch {
    std::filesystem::path dir;
    std::string rom_path, out_path, karts;
    sparse_image base;  // the image in big-endian, palettes as built
    areas base_written, file_written;
    stored_image big_endian, swapped;
    std::vector<uint8_t> out;              // OUT_ROM read back
    std::array<uint32_t, 2> files_left{};  // PNG files written last time, by offset
    size_t files_count = 0;
    bool palette_file_left = false;
    std::bitset<8> sheets_left;  // by the palette's place in character_palettes

    scratch() : out(kRomSize) {
        setenv("RIVTEX_THREADS", "1", 1);
        const char *tmp = std::getenv("TMPDIR");
        const std::filesystem::path root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                           : tmp && *tmp                             ? tmp
                                                                                     : "/tmp";
        dir = root / ("rivtex-roundtrip-fuzz-" + std::to_string(getpid()));
        // libFuzzer's fork mode ends its workers without destructors, and a
        // later worker may be given the same process id: its files would
        // be taken for this execution's.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "karts");
        rom_path = (dir / "in.z64").string();
        out_path = (dir / "out.z64").string();
        karts = (dir / "karts").string();
        const int fd = open(rom_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd >= 0 && ftruncate(fd, kRomSize) == 0 && close(fd) == 0, "cannot create the image");
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// The palettes as built, before the input's edits; made once.
void reset_palettes(sparse_image &image) {
    struct built {
        std::vector<std::vector<uint8_t>> characters;
        std::vector<uint8_t> wheel = rivtex::sample::wheel_palette();
        built() {
            for (size_t p = 0; p < character_palettes.size(); ++p)
                characters.push_back(rivtex::sample::character_palette(static_cast<int>(p)));
        }
    };
    static const built palettes;
    for (size_t p = 0; p < character_palettes.size(); ++p) {
        std::memcpy(image.data() + character_palettes[p], palettes.characters[p].data(),
                    kCharacterPaletteSize);
    }
    std::memcpy(image.data() + kWheel, palettes.wheel.data(), kWheelPaletteSize);
    const uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(image.data(), header, 4);
}

std::vector<uint8_t> generate_indices(uint8_t mode, uint8_t size, const uint8_t seed[4]) {
    std::vector<uint8_t> indices(kPixels);
    uint64_t state = uint64_t{seed[0]} | uint64_t{seed[1]} << 8 | uint64_t{seed[2]} << 16 |
                     uint64_t{seed[3]} << 24;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    if (mode & 4) {
        // Noise over size + 1 values from a random start.
        const unsigned base = static_cast<unsigned>(next() & 255), span = size + 1u;
        for (uint8_t &i : indices)
            i = static_cast<uint8_t>(base + next() % span);
    } else {
        // Runs of (size % 64) + 1 pixels cycling through up to 8 indices.
        const unsigned run = size % 64 + 1u, count = size / 64 * 2 + 1u;
        uint8_t cycle[8];
        for (uint8_t &c : cycle)
            c = static_cast<uint8_t>(next());
        for (size_t k = 0; k < kPixels; ++k)
            indices[k] = cycle[k / run % count];
    }
    return indices;
}

// As the import packs: the greedy block, or the smallest block when the
// greedy one does not fit the room.
std::vector<uint8_t> packed(const std::vector<uint8_t> &indices, size_t room = SIZE_MAX) {
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(kTextureSize));
    int32_t length = mio0_compress(indices.data(), static_cast<int32_t>(kPixels), block.data());
    check(length > 0, "mio0_compress failed");
    if (static_cast<size_t>(length) > room) {
        length =
            mio0_compress_smallest(indices.data(), static_cast<int32_t>(kPixels), block.data());
        check(length > 0, "mio0_compress_smallest failed");
    }
    block.resize(static_cast<size_t>(length));
    return block;
}

// The indices as literals only, in the canonical layout: a block as a less
// thorough packer writes it, with room for any new texture.
std::vector<uint8_t> literal_block(const std::vector<uint8_t> &indices) {
    constexpr uint32_t kFlags = kTextureSize / 8, kData = (16 + kFlags + 5) & ~3u;
    std::vector<uint8_t> block(kData, 0);
    const uint32_t header[3] = {kTextureSize, kData, kData};
    std::memcpy(block.data(), "MIO0", 4);
    for (int field = 0; field < 3; ++field) {
        for (int b = 0; b < 4; ++b)
            block[4 + 4 * field + b] = static_cast<uint8_t>(header[field] >> (24 - 8 * b));
    }
    std::memset(block.data() + 16, 0xFF, kFlags);
    block.insert(block.end(), indices.begin(), indices.end());
    return block;
}

// The 256 colours of a palette, as the dump gives them.
std::array<rgba_pixel, 256> colours_of(const ci_palette &palette) {
    uint8_t every[256];
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<uint8_t>(i);
    const std::unique_ptr<rgba_pixel[], free_deleter> pixels(
        ci8_to_rgba(every, &palette, 16, 16, 16));
    check(pixels != nullptr, "ci8_to_rgba failed");
    std::array<rgba_pixel, 256> colours;
    std::memcpy(colours.data(), pixels.get(), sizeof colours);
    return colours;
}

// Whether the pixels are the indices coloured; a pixel compared as one word
// (the check runs on every texture twice an execution).
bool same_colours(const std::vector<rgba_pixel> &pixels, const std::vector<uint8_t> &indices,
                  const std::array<rgba_pixel, 256> &colours) {
    if (pixels.size() != indices.size())
        return false;
    std::array<uint32_t, 256> words;
    std::memcpy(words.data(), colours.data(), sizeof words);
    for (size_t k = 0; k < pixels.size(); ++k) {
        uint32_t word;
        std::memcpy(&word, &pixels[k], sizeof word);
        if (word != words[indices[k]])
            return false;
    }
    return true;
}

// Whether the bytes are all zero. Not instrumented: this target reads most of
// a result image this way, and with ASan's checks the loop would cost more
// than the import it checks. Whole 4 KiB steps OR'd together make vector
// code, and all but a few steps are the kernel's zero page, read from cache.
__attribute__((no_sanitize("address", "undefined"))) bool all_zero(const uint8_t *bytes,
                                                                   size_t size) {
    constexpr size_t kStep = 4096;
    size_t at = 0;
    for (; at + kStep <= size; at += kStep) {
        uint64_t any = 0;
        for (size_t k = 0; k < kStep; k += 8) {
            uint64_t v;
            std::memcpy(&v, bytes + at + k, 8);
            any |= v;
        }
        if (any != 0)
            return false;
    }
    for (; at < size; ++at) {
        if (bytes[at] != 0)
            return false;
    }
    return true;
}

bool same_pixels(const std::vector<rgba_pixel> &a, const std::vector<rgba_pixel> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

uint8_t *put_be32(uint8_t *out, uint32_t v) {
    for (int b = 0; b < 4; ++b)
        *out++ = static_cast<uint8_t>(v >> (24 - 8 * b));
    return out;
}

// Completes a chunk whose data is already at out + 8; returns its end.
uint8_t *end_chunk(uint8_t *out, const char *type, size_t length) {
    put_be32(out, static_cast<uint32_t>(length));
    std::memcpy(out + 4, type, 4);
    const auto crc = crc32(0, out + 4, static_cast<uInt>(4 + length));
    return put_be32(out + 8 + length, static_cast<uint32_t>(crc));
}

bool write_file(const std::string &path, const uint8_t *bytes, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && write(fd, bytes, size) == static_cast<ssize_t>(size);
    return fd >= 0 && close(fd) == 0 && written;
}

// An 8-bit RGBA PNG file, its rows unfiltered, written here: libpng's writer
// costs more than the rest of an execution, and the import's reader takes
// any valid file. The image data is stored, or compressed at zlib's fastest
// level by one stream kept from file to file (a new one would allocate a
// window and tables each time). Static buffers: memory kept from one
// execution to the next would make libFuzzer run the input again to look
// for a leak.
bool write_quick_png(const std::string &path, const std::vector<rgba_pixel> &pixels,
                     bool compressed, uint32_t width = 64, uint32_t height = 64,
                     const std::string &text = "") {
    constexpr size_t kMaxRaw = 64 * (1 + 128 * 4);
    static std::array<uint8_t, kMaxRaw> raw;
    static std::array<uint8_t, kMaxRaw + 1024> file;
    const size_t stride = size_t{width} * 4, raw_size = (stride + 1) * height;
    check(raw_size <= raw.size() && pixels.size() == size_t{width} * height, "image too large");
    for (size_t y = 0; y < height; ++y) {
        raw[y * (stride + 1)] = 0;  // no filter
        std::memcpy(raw.data() + y * (stride + 1) + 1, pixels.data() + y * width, stride);
    }
    uint8_t *out = file.data();
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(out, signature, 8);
    out += 8;
    uint8_t *const header = out + 8;
    put_be32(put_be32(header, width), height);
    const uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, not interlaced
    std::memcpy(header + 8, rest, 5);
    out = end_chunk(out, "IHDR", 13);
    if (!text.empty()) {
        constexpr char kKeyword[] = "rivtex-sheet";  // with its nul
        std::memcpy(out + 8, kKeyword, sizeof kKeyword);
        std::memcpy(out + 8 + sizeof kKeyword, text.data(), text.size());
        out = end_chunk(out, "tEXt", sizeof kKeyword + text.size());
    }
    uint8_t *const data = out + 8;
    size_t data_size = 0;
    if (compressed) {
        static z_stream stream = [] {
            z_stream z{};
            check(deflateInit(&z, 1) == Z_OK, "deflateInit failed");
            return z;
        }();
        check(deflateReset(&stream) == Z_OK, "deflateReset failed");
        stream.next_in = raw.data();
        stream.avail_in = static_cast<uInt>(raw_size);
        stream.next_out = data;
        stream.avail_out = static_cast<uInt>(file.data() + file.size() - 12 - data);
        check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate failed");
        data_size = static_cast<size_t>(stream.next_out - data);
    } else {
        const auto length = static_cast<uint16_t>(raw_size);
        const uint8_t start[7] = {0x78,
                                  0x01,
                                  0x01,  // one final stored block
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(~length),
                                  static_cast<uint8_t>(~length >> 8)};
        std::memcpy(data, start, 7);
        std::memcpy(data + 7, raw.data(), raw_size);
        put_be32(data + 7 + raw_size,
                 static_cast<uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw_size))));
        data_size = 7 + raw_size + 4;
    }
    out = end_chunk(out, "IDAT", data_size);
    out = end_chunk(out, "IEND", 0);
    return write_file(path, file.data(), static_cast<size_t>(out - file.data()));
}

uint32_t input_hash(const uint8_t *data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t k = 0; k < size; ++k)
        hash = (hash ^ data[k]) * 16777619u;
    return hash;
}

bool through_files(const uint8_t *data, size_t size) {
    return (input_hash(data, size) >> 24) % 64 == 0;
}

// OUT_ROM's bytes stay in the buffer the import worked on.
struct written_image {
    const uint8_t *expected;
    int calls = 0;
};

bool take_image(void *context, const uint8_t *bytes, uint32_t size) {
    auto *w = static_cast<written_image *>(context);
    check(bytes == w->expected && size == kRomSize, "OUT_ROM is not the image worked on");
    ++w->calls;
    return true;
}

// The dump in-process, every texture caught in memory by its offset.
struct caught {
    std::string dir;
    std::map<uint32_t, std::vector<rgba_pixel>> textures;
};

int catch_png(void *context, const rgba_pixel *pixels, const char *path) {
    auto *c = static_cast<caught *>(context);
    const uint32_t offset =
        static_cast<uint32_t>(std::strtoul(path + c->dir.size() + 1, nullptr, 16));
    c->textures[offset].assign(pixels, pixels + kPixels);
    return 0;
}

std::map<uint32_t, std::vector<rgba_pixel>> dump(uint8_t *image, const std::string &dir) {
    rivtex::dump_options options = rivtex::default_dump_options;
    std::snprintf(options.png_dir, sizeof options.png_dir, "%s", dir.c_str());
    std::snprintf(options.rom_path, sizeof options.rom_path, "roundtrip.z64");
    rivtex::verbose = 0;
    caught c{dir, {}};
    const rivtex::png_writer writer = {catch_png, &c};
    check(rivtex::extract_from_rom(options, image, kRomSize, 1, &writer) == 0, "dump failed");
    return std::move(c.textures);
}

struct texture {
    uint32_t offset = 0;
    uint32_t room = 0;
    int stretch = 0;
    uint8_t file = 0;  // 0 none, 1 the dump as it is, 2 edited
    int writer = 0;    // 0 stored, 1 compressed here, 2 the dump's
    std::vector<uint8_t> indices, block;
    ci_palette palette;
    std::array<rgba_pixel, 256> colours;
    std::vector<rgba_pixel> pixels;  // the texture's image: as its PNG file or its cell holds it
    std::vector<rgba_pixel> dumped;  // as the dump gives it
    std::vector<rgba_pixel> file_pixels;  // through a sheet: what its PNG file holds
    std::vector<uint8_t> expected;        // the indices the import should give
    std::vector<uint8_t> repacked;        // the new indices packed as the import packs them
    bool unknown = false;                 // changed, in a group whose colours are merged
};

// The areas of an image that is zero but for them: its header, palettes and
// the rooms of its textures, in order.
areas filled_areas(const std::vector<texture> &textures) {
    areas filled = {{0, 4}, {kWheel, kWheelPaletteSize}};
    for (const uint32_t p : character_palettes)
        filled.emplace_back(p, kCharacterPaletteSize);
    for (const texture &t : textures)
        filled.emplace_back(t.offset, t.room);
    std::sort(filled.begin(), filled.end());
    return filled;
}

ci_palette palette_of(const sparse_image &image, int stretch) {
    ci_palette palette;
    std::memcpy(palette.texels, image.data() + character_palettes[stretch], kCharacterPaletteSize);
    std::memcpy(palette.texels + kCharacterPaletteSize, image.data() + kWheel, kWheelPaletteSize);
    return palette;
}

// Brings an image that is zero outside its header, palettes and blocks to
// the new ones in the stored order, writing only those areas: last time's
// block areas are zeroed, the rest written anew. Every area is whole 4-byte
// units, so an image left in another byte order needs nothing more.
template <class Put>
void put_areas(const scratch &s, byte_order order, const std::vector<texture> &textures,
               areas *written, Put put) {
    std::vector<uint8_t> bytes;
    auto area = [&](uint32_t at, uint32_t size, bool zero) {
        bytes.assign(size, 0);
        if (!zero) {
            std::memcpy(bytes.data(), s.base.data() + at, size);
            rivtex::rom::swap_byte_order(bytes.data(), size, order);
        }
        put(at, bytes);
    };
    for (const auto &[at, size] : *written)
        area(at, size, true);
    written->clear();
    area(0, 4, false);
    for (const uint32_t p : character_palettes)
        area(p, kCharacterPaletteSize, false);
    area(kWheel, kWheelPaletteSize, false);
    for (const texture &t : textures) {
        area(t.offset, t.room, false);
        written->emplace_back(t.offset, t.room);
    }
}

void apply_edits(reader &in, std::vector<texture> &textures) {
    while (!in.done()) {
        texture &t = textures[in.take() % textures.size()];
        const size_t high = in.take();
        const size_t at = (high << 8 | in.take()) % kPixels;
        const size_t count = in.take() + 1u;
        const uint8_t kind = in.take();
        const rgba_pixel colour = kind % 2 == 0
                                      ? t.colours[in.take()]
                                      : rgba_pixel{in.take(), in.take(), in.take(), in.take()};
        if (t.file == 2) {
            for (size_t k = at; k < at + count && k < kPixels; ++k)
                t.pixels[k] = colour;
        }
    }
}

uint16_t texel_at(const ci_palette &palette, unsigned i) {
    return static_cast<uint16_t>(palette.texels[2 * i] << 8 | palette.texels[2 * i + 1]);
}

void set_texel(ci_palette *palette, unsigned i, uint16_t texel) {
    palette->texels[2 * i] = static_cast<uint8_t>(texel >> 8);
    palette->texels[2 * i + 1] = static_cast<uint8_t>(texel);
}

// A pixel's own colour: each channel the 5-bit code whose expansion is
// nearest (the lower on a tie), opaque from alpha 128; 0 for every
// transparent pixel.
uint16_t own_of(const rgba_pixel &p) {
    static const std::array<uint8_t, 256> codes = [] {
        std::array<uint8_t, 256> table{};
        for (int v = 0; v < 256; ++v) {
            int best = 0;
            for (int c = 1; c < 32; ++c) {
                if (std::abs(c * 255 / 31 - v) < std::abs(best * 255 / 31 - v))
                    best = c;
            }
            table[static_cast<size_t>(v)] = static_cast<uint8_t>(best);
        }
        return table;
    }();
    if (p.alpha < 128)
        return 0;
    return static_cast<uint16_t>(codes[p.red] << 11 | codes[p.green] << 6 | codes[p.blue] << 1 | 1);
}

uint16_t own_of_entry(const ci_palette &palette, unsigned i) {
    const uint16_t texel = texel_at(palette, i);
    return texel & 1 ? texel : 0;
}

bool same_as_dump(const std::vector<rgba_pixel> &pixels, const std::vector<uint8_t> &indices,
                  const ci_palette &palette) {
    for (size_t k = 0; k < kPixels; ++k) {
        if (own_of(pixels[k]) != own_of_entry(palette, indices[k]))
            return false;
    }
    return true;
}

// The palette file's picture: entry k rotated red to green to blue when
// (k + key) % 3 == 0 and opaque; transparent entries drawn in any colour.
std::vector<rgba_pixel> palette_picture(const ci_palette &palette, uint32_t key) {
    std::vector<rgba_pixel> picture(192);
    for (unsigned k = 0; k < 192; ++k) {
        uint16_t texel = texel_at(palette, k);
        if ((k + key) % 3 == 0) {
            const unsigned r = texel >> 11, g = texel >> 6 & 31, b = texel >> 1 & 31;
            texel = static_cast<uint16_t>(b << 11 | r << 6 | g << 1 | (texel & 1));
        }
        const auto e = [](unsigned v) { return static_cast<uint8_t>(v * 255 / 31); };
        picture[k] = texel & 1
                         ? rgba_pixel{e(texel >> 11), e(texel >> 6 & 31), e(texel >> 1 & 31), 255}
                         : rgba_pixel{static_cast<uint8_t>(key), 0x55, 0xAA, 0};
    }
    return picture;
}

// What a palette file makes of the palette: opaque pixels' own colours, and
// transparent pixels the entry's bits without its alpha bit.
ci_palette with_file(const ci_palette &palette, const std::vector<rgba_pixel> &picture) {
    ci_palette result = palette;
    for (unsigned k = 0; k < 192; ++k) {
        set_texel(&result, k,
                  picture[k].alpha >= 128 ? own_of(picture[k])
                                          : static_cast<uint16_t>(texel_at(palette, k) & ~1u));
    }
    return result;
}

// -p's plan of one group, stated plainly: the entries kept, the colours no
// entry gives in order of first appearance, then their placement when they
// fit. Fills each texture's expected indices and the palette; false when
// the colours do not fit.
bool plan_group(const std::vector<texture *> &group, const ci_palette &old_palette,
                ci_palette *palette) {
    std::array<bool, 256> kept{};
    for (unsigned k = 0; k < 192; ++k)
        kept[k] = texel_at(*palette, k) != texel_at(old_palette, k);
    bool any_transparent = false;
    for (unsigned i = 0; i < 256; ++i)
        any_transparent = any_transparent || !(texel_at(*palette, i) & 1);
    // By texel value: the lowest entry of it, whether a pixel needs it and
    // where it is placed. Kept between calls (tables this large are fresh
    // pages each time) and cleared where they were set.
    static std::array<int16_t, 1 << 16> lowest = [] {
        std::array<int16_t, 1 << 16> none;
        none.fill(-1);
        return none;
    }();
    static std::bitset<1 << 16> is_needed;
    static std::array<uint8_t, 1 << 16> placed;
    std::vector<uint16_t> needed;
    struct cleared {
        const ci_palette palette;  // as the tables were set from it
        const std::vector<uint16_t> &needed;
        ~cleared() {
            for (unsigned i = 0; i < 256; ++i)
                lowest[texel_at(palette, i)] = -1;
            for (const uint16_t colour : needed)
                is_needed[colour] = false;
        }
    } clear_on_return{*palette, needed};
    for (int i = 255; i >= 0; --i)
        lowest[texel_at(*palette, static_cast<unsigned>(i))] = static_cast<int16_t>(i);
    bool needs_transparent = false;
    const auto need = [&](uint16_t colour) {
        if (!is_needed[colour])
            needed.push_back(colour);
        is_needed[colour] = true;
    };
    // Per pixel: the entry (0 to 255) or, above, a colour still needed.
    constexpr int kNeeded = 256, kTransparent = 1 << 20;
    std::vector<std::vector<int>> slots(group.size());
    for (size_t n = 0; n < group.size(); ++n) {
        texture &t = *group[n];
        if (t.file == 0 || same_as_dump(t.pixels, t.indices, old_palette)) {
            for (const uint8_t i : t.indices)
                kept[i] = true;
            continue;
        }
        slots[n].resize(kPixels);
        // The rule's transparent entry for the pixels whose present one is
        // opaque, all in one call.
        std::vector<rgba_pixel> row;
        for (size_t k = 0; k < kPixels; ++k) {
            if (own_of(t.pixels[k]) == 0 && (texel_at(*palette, t.indices[k]) & 1))
                row.push_back(t.pixels[k]);
        }
        std::vector<uint8_t> chosen(row.size());
        check(row.empty() || rgba_to_ci8(row.data(), palette, static_cast<int32_t>(row.size()), 1,
                                         nullptr, chosen.data(), nullptr) == 0,
              "rgba_to_ci8 failed");
        size_t next_chosen = 0;
        for (size_t k = 0; k < kPixels; ++k) {
            const uint16_t own = own_of(t.pixels[k]);
            int entry = -1;
            if (own != 0) {
                if (texel_at(*palette, t.indices[k]) == own)
                    entry = t.indices[k];
                else
                    entry = lowest[own];
            } else if (!(texel_at(*palette, t.indices[k]) & 1)) {
                entry = t.indices[k];
            } else if (any_transparent) {
                entry = chosen[next_chosen++];
            }
            if (entry >= 0) {
                kept[static_cast<size_t>(entry)] = true;
                slots[n][k] = entry;
            } else if (own == 0) {
                needs_transparent = true;
                slots[n][k] = kTransparent;
            } else {
                need(own);
                slots[n][k] = kNeeded + own;
            }
        }
    }
    std::vector<unsigned> free_entries;
    for (unsigned k = 0; k < 192; ++k) {
        if (!kept[k])
            free_entries.push_back(k);
    }
    if (needed.size() + needs_transparent > free_entries.size())
        return false;
    size_t next = 0;
    int transparent_entry = -1;
    if (needs_transparent) {
        transparent_entry = static_cast<int>(free_entries[next++]);
        set_texel(palette, static_cast<unsigned>(transparent_entry), 0);
    }
    for (const uint16_t colour : needed) {
        placed[colour] = static_cast<uint8_t>(free_entries[next]);
        set_texel(palette, free_entries[next++], colour);
    }
    for (size_t n = 0; n < group.size(); ++n) {
        texture &t = *group[n];
        t.expected = t.indices;
        for (size_t k = 0; k < slots[n].size(); ++k) {
            const int slot = slots[n][k];
            t.expected[k] = static_cast<uint8_t>(
                slot == kTransparent ? transparent_entry
                : slot >= kNeeded ? static_cast<int>(placed[static_cast<uint16_t>(slot - kNeeded)])
                                  : slot);
        }
    }
    return true;
}

// As the import packs a texture's new indices: the greedy block, the
// smallest, and over the room the exchange of entries of equal colours,
// then with fit the nearest indices to the pixels' own colours whose block
// fits. Sets expected to the indices packed and repacked to the block;
// false when none fits.
bool pack_as_import(texture *t, const ci_palette &palette, bool fit) {
    t->repacked = packed(t->expected, t->room);
    if (t->repacked.size() <= t->room)
        return true;
    std::array<uint16_t, 256> entries;
    for (unsigned i = 0; i < 256; ++i)
        entries[i] = texel_at(palette, i);
    std::vector<uint16_t> own(kPixels);
    for (size_t k = 0; k < kPixels; ++k)
        own[k] = entries[t->expected[k]];
    const fit_input input = {t->expected.data(), own.data(), entries.data(),
                             static_cast<int32_t>(kPixels), static_cast<int32_t>(t->room)};
    std::vector<uint8_t> indices(kPixels), block(MIO0_MAX_BLOCK_SIZE(kTextureSize));
    int32_t length = fit_equal_colours(&input, indices.data(), block.data());
    check(length >= -1, "the exchange of equal colours refused its input");
    for (size_t k = 0; length >= 0 && k < kPixels; ++k)
        check(entries[indices[k]] == own[k], "an exchange changed a colour");
    if (length < 0 && fit) {
        // A pixel whose kind no entry has keeps the kind matching gave it.
        for (size_t k = 0; k < kPixels; ++k) {
            const uint16_t colour = own_of(t->pixels[k]);
            if ((colour & 1) == (own[k] & 1))
                own[k] = colour;
        }
        length = fit_indices(&input, indices.data(), block.data());
        check(length >= -1, "the fit refused its input");
        for (size_t k = 0; length >= 0 && k < kPixels; ++k) {
            check((entries[indices[k]] & 1) == (entries[t->expected[k]] & 1),
                  "a fitted pixel changed its kind");
        }
    }
    if (length < 0)
        return false;
    check(static_cast<uint32_t>(length) <= t->room, "a fit over the room");
    t->expected = indices;
    t->repacked.assign(block.begin(), block.begin() + length);
    return true;
}

// Whether "MIO0" stands at a scan position that starts in a palette or up
// to 3 bytes before one.
bool spells_a_mark(const sparse_image &image) {
    std::vector<std::pair<uint32_t, uint32_t>> palettes = {{kWheel, kWheelPaletteSize}};
    for (const uint32_t p : character_palettes)
        palettes.emplace_back(p, kCharacterPaletteSize);
    for (const auto &[at, size] : palettes) {
        for (uint32_t k = at - 3; k < at + size; ++k) {
            if ((k - rivtex::kScanStart) % rivtex::kScanStep == 0 &&
                std::memcmp(image.data() + k, "MIO0", 4) == 0)
                return true;
        }
    }
    return false;
}

// Writes the sheets of the groups that go through one (a bit of key each)
// and gives their textures what their files hold: an edit goes into the
// cell, the file or both, and the other holds the dump. An edit in the file
// alone that has the dump's own colours gives way to the cell: the
// texture's image is then the dump. Removes last time's other sheets.
std::bitset<8> write_sheets(scratch &s, std::vector<texture> &textures, uint32_t hash) {
    const uint32_t key = (hash ^ hash >> 15) * 0x2C1B3C6Du;
    std::bitset<8> sheets;
    for (size_t g = 0; g < character_palettes.size(); ++g) {
        std::vector<texture *> group;
        for (texture &t : textures) {
            if (static_cast<size_t>(t.stretch) == g)
                group.push_back(&t);
        }
        sheets[g] = !group.empty() && (key >> g & 1);
        char name[32];
        std::snprintf(name, sizeof name, "/sheet-%X.png",
                      static_cast<unsigned>(character_palettes[g]));
        const std::string path = s.karts + name;
        if (!sheets[g]) {
            if (s.sheets_left[g])
                unlink(path.c_str());
            continue;
        }
        const uint32_t width = 64 * static_cast<uint32_t>(group.size());
        std::vector<rgba_pixel> sheet(size_t{width} * 64);
        std::string text = name + 7;
        text = "v1 " + text.substr(0, text.size() - 4);
        for (size_t n = 0; n < group.size(); ++n) {
            texture &t = *group[n];
            char offset[16];
            std::snprintf(offset, sizeof offset, " %X", static_cast<unsigned>(t.offset));
            text += offset;
            const unsigned where = key >> (8 + 2 * n) & 3;  // 0, 3 the cell, 1 the file, 2 both
            t.file_pixels = t.dumped;
            const std::vector<rgba_pixel> *cell = &t.dumped;
            if (t.file == 2 && where != 1)
                cell = &t.pixels;
            if (t.file == 2 && where >= 1)
                t.file_pixels = t.pixels;
            if (t.file == 2 && where == 1 && same_as_dump(t.pixels, t.indices, t.palette))
                t.pixels = t.dumped;
            for (size_t y = 0; y < 64; ++y) {
                std::memcpy(sheet.data() + y * width + 64 * n, cell->data() + y * 64,
                            64 * sizeof(rgba_pixel));
            }
        }
        check(write_quick_png(path, sheet, key >> 16 & 1, width, 64, (key >> 17) % 4 ? text : ""),
              "cannot write a sheet");
    }
    s.sheets_left = sheets;
    return sheets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static scratch s;
    if (size > 4096)
        return 0;
    reader in(data, size);
    const uint8_t flags = in.take();
    const int count = (flags & 1) + 1;
    const unsigned order_bits = flags & 0x80 ? flags >> 2 & 3 : 0;
    const byte_order order = order_bits == 1   ? byte_order::byte_swapped
                             : order_bits == 2 ? byte_order::word_swapped
                                               : byte_order::big_endian;
    const bool exact = flags & 16, out_exists = flags & 32, spread = flags & 64;

    sparse_image &image = s.base;
    for (const auto &[at, area] : s.base_written)
        std::memset(image.data() + at, 0, area);
    s.base_written.clear();
    reset_palettes(image);
    const unsigned palette_edits = in.take() % 17;
    for (unsigned e = 0; e < palette_edits; ++e) {
        const uint8_t entry = in.take(), high = in.take(), low = in.take();
        if (entry < 192) {
            for (const uint32_t p : character_palettes) {
                image[p + 2 * entry] = high;
                image[p + 2 * entry + 1] = low;
            }
        } else {
            image[kWheel + 2 * (entry - 192)] = high;
            image[kWheel + 2 * (entry - 192) + 1] = low;
        }
    }
    // Edits that spell a block's mark where the scan looks make an image
    // that does not dump; such inputs tell nothing.
    if (spells_a_mark(image))
        return 0;

    // The textures, packed and placed in order with zero gaps between them,
    // clear of the palettes.
    std::vector<texture> textures(static_cast<size_t>(count));
    uint32_t next = rivtex::kScanStart;
    for (int i = 0; i < count; ++i) {
        texture &t = textures[static_cast<size_t>(i)];
        const uint8_t mode = in.take(), size_byte = in.take();
        uint8_t seed[4];
        for (uint8_t &b : seed)
            b = in.take();
        const uint32_t gap = 4u * (in.take() % 8);
        t.file = (mode & 3) == 3 ? 2 : mode & 3;
        // The dump's own writer costs more than the rest of an execution:
        // one compressed file in 4 (by the input's hash) has it.
        t.writer = mode & 16 ? ((input_hash(data, size) >> (8 + 2 * i)) % 4 == 0 ? 2 : 1) : 0;
        t.indices = generate_indices(mode, size_byte, seed);
        if (mode & 8)
            t.block = literal_block(t.indices);
        else
            t.block = packed(t.indices);
        if (spread && i > 0)
            next = align4(character_palettes[static_cast<size_t>(i - 1)] + kCharacterPaletteSize);
        t.stretch = spread ? i : 0;
        t.offset = next + gap;
        t.room = align4(static_cast<uint32_t>(t.block.size()));
        t.palette = palette_of(image, t.stretch);
        t.colours = colours_of(t.palette);
        std::memcpy(image.data() + t.offset, t.block.data(), t.block.size());
        s.base_written.emplace_back(t.offset, t.room);
        next = t.offset + t.room;
    }
    const bool files = through_files(data, size);
    stored_image &stored = order == byte_order::big_endian ? s.big_endian : s.swapped;
    if (files) {
        const int fd = open(s.rom_path.c_str(), O_WRONLY);
        check(fd >= 0, "cannot open the image");
        put_areas(s, order, textures, &s.file_written,
                  [fd](uint32_t at, const std::vector<uint8_t> &b) {
                      check(pwrite(fd, b.data(), b.size(), at) == static_cast<ssize_t>(b.size()),
                            "short write");
                  });
        check(close(fd) == 0, "cannot close the image");
    } else {
        put_areas(s, order, textures, &stored.written,
                  [&stored](uint32_t at, const std::vector<uint8_t> &b) {
                      std::memcpy(stored.bytes.data() + at, b.data(), b.size());
                  });
    }

    // The rooms as the catalogue sees them.
    for (const texture &t : textures) {
        uint32_t length = 0, extent = 0;
        uint8_t back[kTextureSize];
        check(rivtex::mio0_inflate_extent(image.data() + t.offset, kRomSize - t.offset, back,
                                          &length, &extent) == static_cast<int32_t>(kTextureSize) &&
                  rivtex::rom::block_room(image.data(), kRomSize, t.offset, extent) == t.room,
              "a block has another room");
    }

    // The first dump (the image is big-endian, so it stays as it is): every
    // texture coloured through its palette.
    const areas filled = filled_areas(textures);
    const auto first = dump(image.data(), (s.dir / "first").string());
    check(first.size() == textures.size(), "the dump found other textures");
    for (texture &t : textures) {
        check(first.count(t.offset) == 1, "the dump missed a texture");
        t.pixels = first.at(t.offset);
        t.dumped = t.pixels;
        check(same_colours(t.pixels, t.indices, t.colours), "first dump colours");
    }
    apply_edits(in, textures);

    // What the import must make of each file.
    const uint32_t hash = input_hash(data, size);
    const bool with_p = (hash >> 4) % 4 == 1, with_palette_file = (hash >> 6) % 4 == 1;
    const bool with_fit = !exact && (hash >> 12) % 2 == 1;
    const std::string palette_path = s.karts + "/palette-1E006C.png";
    if (s.palette_file_left && !with_palette_file)
        unlink(palette_path.c_str());
    s.palette_file_left = with_palette_file;
    std::array<ci_palette, 8> finals;
    for (size_t p = 0; p < finals.size(); ++p)
        finals[p] = palette_of(image, static_cast<int>(p));
    if (with_palette_file) {
        const std::vector<rgba_pixel> picture = palette_picture(finals[0], hash >> 8 & 0xFF);
        check(write_quick_png(palette_path, picture, false, 16, 12), "cannot write a palette file");
        finals[0] = with_file(finals[0], picture);
    }
    // Last time's files, but those written again below.
    for (size_t f = 0; f < s.files_count; ++f) {
        const bool again = std::any_of(textures.begin(), textures.end(), [&](const texture &t) {
            return t.file != 0 && t.offset == s.files_left[f];
        });
        char name[32];
        std::snprintf(name, sizeof name, "/%X.png", static_cast<unsigned>(s.files_left[f]));
        if (!again)
            unlink((s.karts + name).c_str());
    }
    s.files_count = 0;
    const std::bitset<8> sheets = write_sheets(s, textures, hash);
    bool exact_fails = false, unknown = false;
    for (texture &t : textures) {
        t.expected = t.indices;
        if (t.file == 0)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/%X.png", static_cast<unsigned>(t.offset));
        const std::string path = s.karts + name;
        const std::vector<rgba_pixel> &in_file =
            sheets[static_cast<size_t>(t.stretch)] ? t.file_pixels : t.pixels;
        check(t.writer == 2 ? save_rgba_png(in_file.data(), 64, 64, path.c_str()) == 0
                            : write_quick_png(path, in_file, t.writer == 1),
              "cannot write a PNG file");
        s.files_left[s.files_count++] = t.offset;
        // A group with a palette file keeps a texture that is as dumped.
        if (with_p ||
            (with_palette_file && t.stretch == 0 && same_as_dump(t.pixels, t.indices, t.palette))) {
            continue;
        }
        ci_match match;
        check(rgba_to_ci8(t.pixels.data(), &finals[static_cast<size_t>(t.stretch)], 64, 64,
                          t.indices.data(), t.expected.data(), &match) == 0,
              "rgba_to_ci8 failed");
        if (t.file == 1)
            check(t.expected == t.indices, "an untouched dump matches other indices");
        if (exact && match.inexact > 0)
            exact_fails = true;
    }
    for (int stretch = 0; with_p && stretch < 8; ++stretch) {
        std::vector<texture *> group;
        for (texture &t : textures) {
            if (t.stretch == stretch)
                group.push_back(&t);
        }
        if (group.empty() ||
            plan_group(group, palette_of(image, stretch), &finals[static_cast<size_t>(stretch)]))
            continue;
        if (exact) {
            exact_fails = true;
            continue;
        }
        unknown = true;
        for (texture *t : group)
            t->unknown = t->file != 0 && !same_as_dump(t->pixels, t->indices, t->palette);
    }

    // OUT_ROM before: none, or a file that a failed import must leave.
    struct stat before {};
    if (files) {
        unlink(s.out_path.c_str());
        if (out_exists) {
            const int fd = open(s.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            check(fd >= 0 && write(fd, "old", 3) == 3 && close(fd) == 0, "cannot write OUT_ROM");
            check(stat(s.out_path.c_str(), &before) == 0, "cannot stat OUT_ROM");
        }
    }

    rivtex::import::import_options options;
    options.png_dir = s.karts;
    options.rom_path = s.rom_path;
    options.out_rom = s.out_path;
    options.exact = exact;
    options.verbose = flags & 2;
    options.palettes = with_p;
    options.fit = with_fit;
    written_image w{stored.bytes.data()};
    const rivtex::import::image_in_memory memory = {stored.bytes.data(), kRomSize, take_image, &w};
    if (!files)
        options.in_memory = &memory;
    const int status = rivtex::import::run_import(options);

    // A new palette that spells a block's mark where the scan looks must be
    // refused.
    for (size_t p = 0; p + 1 < finals.size(); ++p) {
        const uint8_t *old = image.data() + character_palettes[p];
        for (uint32_t at = 0; at + 4 <= kCharacterPaletteSize; at += 4) {
            if (std::memcmp(finals[p].texels + at, "MIO0", 4) == 0 &&
                std::memcmp(old + at, "MIO0", 4) != 0)
                exact_fails = true;
        }
    }

    // Whether it had to fail: with -x, by the counts; else by packing the
    // changed textures as the import does. One texture that must fail
    // settles it.
    bool must_fail = exact_fails;
    for (texture &t : textures) {
        if (must_fail || t.unknown || t.expected == t.indices)
            continue;
        must_fail = !pack_as_import(&t, finals[static_cast<size_t>(t.stretch)], with_fit);
    }

    if (files) {
        size_t entries = 0;
        for (const auto &entry : std::filesystem::directory_iterator(s.dir)) {
            (void)entry;
            ++entries;
        }
        // in.z64, karts, first and OUT_ROM when there is one: no temporary file.
        struct stat after {};
        const bool present = stat(s.out_path.c_str(), &after) == 0;
        check(entries == 3u + present, "the import left a file behind");
        if (must_fail || (unknown && status == 1)) {
            check(present == out_exists, "a failed import created or removed OUT_ROM");
            if (present) {
                check(after.st_ino == before.st_ino && after.st_size == 3 &&
                          after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                          after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                      "a failed import changed OUT_ROM");
            }
        } else if (status == 0) {
            check(present && after.st_size == kRomSize, "OUT_ROM has another size");
            const int fd = open(s.out_path.c_str(), O_RDONLY);
            check(fd >= 0, "cannot open OUT_ROM");
            check(pread(fd, s.out.data(), kRomSize, 0) == static_cast<ssize_t>(kRomSize) &&
                      close(fd) == 0,
                  "cannot read OUT_ROM");
        }
    } else {
        check(w.calls == (status == 0 ? 1 : 0), "OUT_ROM written on failure, or more than once");
    }
    if (must_fail) {
        check(status == 1, "an import that must fail succeeded");
        return 0;
    }
    // Merged colours may give a texture that does not fit.
    if (unknown && status == 1)
        return 0;
    check(status == 0, "an import that must succeed failed");

    uint8_t *const result = files ? s.out.data() : stored.bytes.data();
    // OUT_ROM: the input's order; outside the changed rooms, the input's
    // bytes; inside, the new block and zeros.
    check(rivtex::rom::stored_byte_order(result, kRomSize) == order,
          "OUT_ROM is in another byte order");
    // The second dump, which puts the image in big-endian order for the
    // comparisons below as it reads it (a swap of its own would cost one
    // more pass over the image).
    const auto second = dump(result, (s.dir / "first").string());
    // The palettes as planned; where colours were merged, the entries the
    // group's unchanged textures use as they were.
    for (size_t p = 0; p < finals.size(); ++p) {
        const uint8_t *now = result + character_palettes[p];
        for (const texture &t : textures) {
            if (static_cast<size_t>(t.stretch) != p || !unknown || t.unknown)
                continue;
            for (const uint8_t i : t.indices) {
                check(i >= 192 || std::memcmp(now + 2 * i, finals[p].texels + 2 * i, 2) == 0,
                      "an entry kept for an unchanged texture changed");
            }
        }
        if (unknown)
            std::memcpy(finals[p].texels, now, kCharacterPaletteSize);
        std::memcpy(image.data() + character_palettes[p], finals[p].texels, kCharacterPaletteSize);
    }
    // The input image is zero but for its filled areas: there the bytes are
    // compared, elsewhere OUT_ROM must be zero.
    const auto unchanged = [&](uint32_t from, uint32_t to) {
        for (const auto &[at, size] : filled) {
            const uint32_t begin = std::max(from, at), end = std::min(to, at + size);
            if (begin >= end)
                continue;
            if (!all_zero(result + from, begin - from) ||
                std::memcmp(result + begin, image.data() + begin, end - begin) != 0)
                return false;
            from = end;
        }
        return from >= to || all_zero(result + from, to - from);
    };
    uint32_t from = 0;
    for (const texture &t : textures) {
        if (t.expected == t.indices && !t.unknown)
            continue;
        check(unchanged(from, t.offset), "OUT_ROM differs outside the changed rooms");
        if (t.unknown) {
            from = t.offset + t.room;
            continue;
        }
        uint8_t back[kTextureSize];
        uint32_t length = 0, extent = 0;
        check(rivtex::mio0_inflate_extent(result + t.offset, t.room, back, &length, &extent) ==
                      static_cast<int32_t>(kTextureSize) &&
                  std::memcmp(back, t.expected.data(), kPixels) == 0,
              "a changed block does not inflate to its new indices within its room");
        check(extent == t.repacked.size() &&
                  std::memcmp(result + t.offset, t.repacked.data(), extent) == 0,
              "a changed block is not the block the import packs its indices to");
        for (uint32_t k = extent; k < t.room; ++k)
            check(result[t.offset + k] == 0, "room past a changed block is not zero");
        from = t.offset + t.room;
    }
    check(unchanged(from, kRomSize), "OUT_ROM differs outside the changed rooms");

    // The second dump: what the rule gives for every texture.
    check(second.size() == textures.size(), "the second dump found other textures");
    for (const texture &t : textures) {
        check(second.count(t.offset) == 1, "the second dump missed a texture");
        const ci_palette &palette = finals[static_cast<size_t>(t.stretch)];
        if (t.unknown)
            continue;
        check(same_colours(second.at(t.offset), t.expected, colours_of(palette)),
              "second dump colours");
        if (t.expected == t.indices && std::memcmp(palette.texels, t.palette.texels, 512) == 0)
            check(same_pixels(second.at(t.offset), first.at(t.offset)),
                  "an untouched texture moved");
    }
    return 0;
}
