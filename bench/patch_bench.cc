// BPS patches of a 64 MiB image for a recolour of one character's textures:
// making and applying one, against the floor of any patch maker, reading
// both images once (their CRC32s).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mio0/mio0.h"
#include "patch/patch.h"
#include "rom/testing/sample_rom.h"

namespace {

// The image before and after the import. Both vectors have one length, since `after` starts as a
// copy and is then overwritten in place.
struct image_pair {
    std::vector<uint8_t> before, after;
};

// 400 textures in 64 MiB; those before the first character palette's
// offset are repacked with other indices, as an import would.
const image_pair &recoloured() {
    // Built on the first call and kept for later ones. The benchmarks call this ahead of their
    // KeepRunning loops, so building is not timed.
    static const image_pair pair = [] {
        rivtex::sample::rom_options options;
        options.blocks = 400;
        options.image_size = 64 << 20;
        rivtex::sample::rom_image image;
        std::string error;
        if (!rivtex::sample::build_rom(options, &image, &error))
            std::abort();
        image_pair p{image.bytes, image.bytes};
        for (const auto &block : image.blocks) {
            // Stopping here, instead of skipping the block, relies on the blocks being listed by
            // rising offset.
            if (block.offset >= 0x1E006C)
                break;
            std::vector<uint8_t> indices = block.indices;
            // Indices from 192 up keep their value; the lower ones go through other_index.
            for (uint8_t &i : indices)
                i = i < 192 ? rivtex::sample::other_index(i) : i;
            std::vector<uint8_t> packed(MIO0_MAX_BLOCK_SIZE(4096));
            const int32_t length = mio0_compress(indices.data(), 4096, packed.data());
            // Copied over the old block at the same offset, so no other block moves and the image
            // keeps its length.
            std::copy_n(packed.begin(), length, p.after.begin() + block.offset);
        }
        return p;
    }();
    return pair;
}

void BM_Floor(benchmark::State &state) {
    const image_pair &p = recoloured();
    while (state.KeepRunning()) {
        // Without DoNotOptimize the unused checksums could be optimised away, and the loop would
        // time nothing.
        benchmark::DoNotOptimize(crc32(0, p.before.data(), static_cast<uInt>(p.before.size())));
        benchmark::DoNotOptimize(crc32(0, p.after.data(), static_cast<uInt>(p.after.size())));
    }
}

void BM_Create(benchmark::State &state) {
    const image_pair &p = recoloured();
    // Declared outside the loop so that the last patch's size can be reported after it.
    size_t size = 0;
    while (state.KeepRunning()) {
        uint8_t *patch = nullptr;
        if (bps_create(p.before.data(), p.before.size(), p.after.data(), p.after.size(), &patch,
                       &size) != BPS_OK) {
            std::abort();
        }
        // Freed within the loop, so the timing includes the release and patches do not pile up.
        std::free(patch);
    }
    state.counters["patch_bytes"] = static_cast<double>(size);
}

void BM_Apply(benchmark::State &state) {
    const image_pair &p = recoloured();
    uint8_t *patch = nullptr;
    size_t size = 0;
    // Made once before the loop, which then times applying alone.
    if (bps_create(p.before.data(), p.before.size(), p.after.data(), p.after.size(), &patch,
                   &size) != BPS_OK) {
        std::abort();
    }
    while (state.KeepRunning()) {
        uint8_t *out = nullptr;
        size_t out_size = 0;
        if (bps_apply(p.before.data(), p.before.size(), patch, size, &out, &out_size) != BPS_OK)
            std::abort();
        std::free(out);
    }
    std::free(patch);
}

}  // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Create)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
