// Throughput of the MIO0 codec against the exhaustive search it must agree
// with and against zlib at level 6, on the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "mio0/mio0.h"
#include "mio0/testing/compress_reference.h"
#include "mio0/testing/mio0_samples.h"
#include "rom/testing/sample_rom.h"

namespace {

namespace samples = rivtex::mio0_samples;
using Bytes = std::vector<uint8_t>;

// Runs several packers and unpackers over the same kinds of bytes, cut into texture-sized pieces
// or taken whole, and reports throughput and packed size. register_all creates the inputs and
// registers a benchmark for each pairing at run time, so main calls it before running anything.
// run_compress is the shared timing loop, and the compress functions supply just the packer. The
// inflate functions time only unpacking, on blocks pack_all made beforehand. After the benchmarks,
// main prints how the greedy and smallest MIO0 blocks of a sample image compare.
constexpr size_t kCorpusSize = 256 * 1024;
constexpr size_t kTextureBlock = samples::kSpriteSize;

// A captureless lambda converts to the plain function pointer, so the table below can hold its
// generators inline.
struct Kind {
    const char *name;
    Bytes (*make)();
};

const Kind kKinds[] = {
    {"texture", [] { return samples::sprites(kCorpusSize / samples::kSpriteSize, 1); }},
    {"random", [] { return samples::random_bytes(kCorpusSize, 2); }},
    {"runs", [] { return samples::long_runs(kCorpusSize, 3); }},
    {"periodic", [] { return samples::periodic(kCorpusSize, 12, 4); }},
    {"four-symbols", [] { return samples::random_bytes(kCorpusSize, 5, 4); }},
};

// The corpus cut into pieces of `block` bytes, each packed on its own: 4096
// is one texture, kCorpusSize the whole corpus as one block.
struct Input {
    // The size must be a multiple of block, because the loops hand over a full block at each
    // offset. 256 KiB gives 64 pieces of 4096 bytes, or a single piece of 262144.
    Bytes data;
    size_t block;
};

template <typename Pack>
void run_compress(benchmark::State &state, const Input &input, Pack pack) {
    size_t packed = 0;
    for ([[maybe_unused]] auto _ : state) {
        // Reset on each pass, so that the counter describes one pass over the corpus however many
        // iterations run.
        packed = 0;
        for (size_t at = 0; at < input.data.size(); at += input.block) {
            packed += pack(input.data.data() + at, input.block);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.data.size()));
    // Packed size as a share of the input: 65536 bytes from 262144 show as 0.25, and a value above
    // 1 means the data grew.
    state.counters["packed"] = static_cast<double>(packed) / static_cast<double>(input.data.size());
}

void compress_mio0(benchmark::State &state, const Input *input) {
    // Allocated once at the worst-case size, outside the timed loop, and overwritten by each
    // piece.
    Bytes dest(MIO0_MAX_BLOCK_SIZE(input->block));
    run_compress(state, *input, [&](const uint8_t *src, size_t n) {
        const int32_t length = mio0_compress(src, static_cast<int32_t>(n), dest.data());
        benchmark::DoNotOptimize(dest.data());
        return static_cast<size_t>(length);
    });
}

// The smallest block, from an optimal parse: how much slower, and smaller.
void compress_smallest(benchmark::State &state, const Input *input) {
    Bytes dest(MIO0_MAX_BLOCK_SIZE(input->block));
    run_compress(state, *input, [&](const uint8_t *src, size_t n) {
        const int32_t length = mio0_compress_smallest(src, static_cast<int32_t>(n), dest.data());
        benchmark::DoNotOptimize(dest.data());
        return static_cast<size_t>(length);
    });
}

void compress_zlib(benchmark::State &state, const Input *input) {
    Bytes dest(compressBound(static_cast<uLong>(input->block)));
    run_compress(state, *input, [&](const uint8_t *src, size_t n) {
        // compress2 reads this as the room available and overwrites it with the length used, so it
        // has to be set again for each piece.
        uLongf length = static_cast<uLongf>(dest.size());
        if (compress2(dest.data(), &length, src, static_cast<uLong>(n), 6) != Z_OK)
            std::abort();
        benchmark::DoNotOptimize(dest.data());
        return static_cast<size_t>(length);
    });
}

// Packed pieces of an input, made once, outside the timing.
std::vector<Bytes> pack_all(const Input &input, bool zlib) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < input.data.size(); at += input.block) {
        const uint8_t *src = input.data.data() + at;
        if (zlib) {
            // Sized for the worst case first and cut to the real length after packing, so the
            // block's size is what the inflate benchmarks pass on as the packed length.
            Bytes block(compressBound(static_cast<uLong>(input.block)));
            uLongf length = static_cast<uLongf>(block.size());
            if (compress2(block.data(), &length, src, static_cast<uLong>(input.block), 6) != Z_OK) {
                std::abort();
            }
            block.resize(length);
            blocks.push_back(block);
        } else {
            Bytes block(MIO0_MAX_BLOCK_SIZE(input.block));
            block.resize(static_cast<size_t>(
                mio0_compress(src, static_cast<int32_t>(input.block), block.data())));
            blocks.push_back(block);
        }
    }
    return blocks;
}

// Doubles as a check of mio0_compress: it keeps the blocks the reference search produced and
// compares them byte for byte with the library's, once the timing is over.
void compress_exhaustive(benchmark::State &state, const Input *input, bool stop_at_cap) {
    std::vector<Bytes> blocks;
    run_compress(state, *input, [&](const uint8_t *src, size_t n) {
        // The first piece marks the start of a new pass. Without the clear, blocks would pile up
        // over the iterations and could not equal the single set from pack_all.
        if (src == input->data.data())
            blocks.clear();
        blocks.push_back(rivtex::mio0_reference::compress(src, n, stop_at_cap));
        return blocks.back().size();
    });
    // A library that chose other tokens would be measured doing other work.
    if (blocks != pack_all(*input, false))
        state.SkipWithError("mio0_compress differs");
}

void compress_plain(benchmark::State &state, const Input *input) {
    compress_exhaustive(state, input, false);
}

void compress_stopping(benchmark::State &state, const Input *input) {
    compress_exhaustive(state, input, true);
}

void inflate_mio0(benchmark::State &state, const Input *input) {
    // Packing happens before the loop, so only unpacking is timed.
    const std::vector<Bytes> blocks = pack_all(*input, false);
    Bytes out(input->block);
    for ([[maybe_unused]] auto _ : state) {
        for (const Bytes &block : blocks) {
            const int32_t length = mio0_inflate(block.data(), static_cast<uint32_t>(block.size()),
                                                out.data(), nullptr);
            // A good block must give back exactly one input block; any other length marks the
            // benchmark as failed.
            if (length != static_cast<int32_t>(input->block))
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

void inflate_zlib(benchmark::State &state, const Input *input) {
    const std::vector<Bytes> blocks = pack_all(*input, true);
    Bytes out(input->block);
    for ([[maybe_unused]] auto _ : state) {
        for (const Bytes &block : blocks) {
            // uncompress takes the room in the output here and replaces it with the length
            // written, so it starts from the full size for each block.
            uLongf length = static_cast<uLongf>(out.size());
            if (uncompress(out.data(), &length, block.data(), static_cast<uLong>(block.size())) !=
                Z_OK) {
                state.SkipWithError("uncompress failed");
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

void register_all(std::vector<Input> &inputs) {
    // The benchmarks keep pointers to elements of this vector. Room for 5 kinds at 2 sizes is set
    // aside first, because a reallocation during push_back would leave the earlier pointers
    // dangling. The vector itself lives in main and outlasts the runs.
    inputs.reserve(std::size(kKinds) * 2);
    for (const Kind &kind : kKinds) {
        for (size_t block : {kTextureBlock, kCorpusSize}) {
            inputs.push_back(Input{kind.make(), block});
            const Input *input = &inputs.back();
            // Gives names such as compress/runs-4k/mio0, with the packer last, so those for one
            // input share a prefix and can be filtered together.
            const std::string name =
                std::string(kind.name) + (block == kTextureBlock ? "-4k" : "-256k");
            auto add = [&](const std::string &full, void (*fn)(benchmark::State &, const Input *)) {
                benchmark::RegisterBenchmark(full.c_str(), fn, input)
                    ->Unit(benchmark::kMicrosecond);
            };
            add("compress/" + name + "/mio0", compress_mio0);
            // The exhaustive search costs the same per byte in any framing:
            // as the rule states it, and stopping at the first candidate
            // that reaches the cap.
            if (block == kTextureBlock) {
                add("compress/" + name + "/exhaustive", compress_plain);
                add("compress/" + name + "/exhaustive-stop", compress_stopping);
                add("compress/" + name + "/smallest", compress_smallest);
            }
            add("compress/" + name + "/zlib6", compress_zlib);
            add("inflate/" + name + "/mio0", inflate_mio0);
            add("inflate/" + name + "/zlib", inflate_zlib);
        }
    }
}

// How much shorter the smallest blocks of the sample image's 36 textures
// are than the greedy ones.
void report_sample_textures() {
    rivtex::sample::rom_image image;
    std::string error;
    if (!rivtex::sample::build_rom({}, &image, &error))
        return;
    // The minimum starts at the largest value and the maximum at zero, so the first texture sets
    // both.
    size_t greedy_total = 0, smallest_total = 0, least = SIZE_MAX, most = 0;
    double least_share = 1, most_share = 0;
    Bytes dest(MIO0_MAX_BLOCK_SIZE(kTextureBlock));
    for (const rivtex::sample::placed_block &block : image.blocks) {
        const auto greedy =
            static_cast<size_t>(mio0_compress(block.indices.data(), 4096, dest.data()));
        const auto smallest =
            static_cast<size_t>(mio0_compress_smallest(block.indices.data(), 4096, dest.data()));
        greedy_total += greedy;
        smallest_total += smallest;
        // The subtraction is unsigned and relies on the smallest block never being longer than the
        // greedy one. With 2000 and 1900 bytes the difference is 100 and the share 0.05, printed
        // as 5 %.
        least = std::min(least, greedy - smallest);
        most = std::max(most, greedy - smallest);
        const double share = static_cast<double>(greedy - smallest) / static_cast<double>(greedy);
        least_share = std::min(least_share, share);
        most_share = std::max(most_share, share);
    }
    // The overall percentage comes from the totals, so long blocks weigh more in it than in the
    // range of per-texture shares.
    std::printf(
        "\nsample image, %zu textures: greedy %zu bytes, smallest %zu (%zu fewer, %.2f %%); "
        "per texture %zu to %zu bytes (%.2f to %.2f %%)\n",
        image.blocks.size(), greedy_total, smallest_total, greedy_total - smallest_total,
        100.0 * static_cast<double>(greedy_total - smallest_total) /
            static_cast<double>(greedy_total),
        least, most, 100 * least_share, 100 * most_share);
}

}  // namespace

int main(int argc, char **argv) {
    // Declared here so that the inputs outlive RunSpecifiedBenchmarks, which uses the pointers
    // registered above.
    std::vector<Input> inputs;
    register_all(inputs);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    rivtex::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report_sample_textures();
    return 0;
}
