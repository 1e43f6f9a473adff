// The whole extraction run on a realistic image, side by side with the floor
// it cannot go below: libpng alone writing the same already-coloured images.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/whole_run_support.h"
#include "dumper/extract.h"
#include "dumper/options.h"
#include "rom/testing/sample_rom.h"
#include "texture/png_memory.h"
#include "texture/texture.h"
#include "util/util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageSize = 12 * 1024 * 1024;
constexpr uint32_t kBlocks = 2400;

// Fastest iteration of each side, for the table printed after the run. Each
// number of threads is compared with the floor's turns of its own benchmark:
// the fastest of all benchmarks' floor turns would have had five times the
// chances of a lucky turn that any one run had.
double best_plain_floor_seconds = 0, best_floor_seconds = 0;
std::map<unsigned, double> peak_mib;           // by threads
std::map<unsigned, double> best_run_seconds;   // by threads
std::map<unsigned, double> best_floor_by_run;  // by threads

using rivtex::bench::all_threads;
using rivtex::bench::run_program;
using rivtex::bench::stopwatch;

struct fixture {
    fs::path dir;
    std::string rom_path;
    std::string out_dir;
    rivtex::sample::rom_image image;
    std::vector<std::vector<rgba_pixel>> coloured;

    fixture() {
        dir = fs::temp_directory_path() / ("rivtex-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "karts");
        rom_path = (dir / "rom.z64").string();
        out_dir = (dir / "karts").string();
        std::string error;
        if (!rivtex::sample::build_rom({kBlocks, kImageSize, 1}, &image, &error)) {
            std::fprintf(stderr, "cannot build the image: %s\n", error.c_str());
            std::exit(1);
        }
        write_whole_file(rom_path.c_str(), image.bytes.data(),
                         static_cast<int32_t>(image.bytes.size()));
        // The colours the run makes, made once ahead for the floor.
        size_t palette = 0;
        const auto &table = rivtex::character_palettes;
        for (const auto &block : image.blocks) {
            if (table[palette] < block.offset)
                ++palette;
            ci_palette colours;
            std::memcpy(colours.texels, image.bytes.data() + table[palette], 384);
            std::memcpy(colours.texels + 384, image.bytes.data() + rivtex::sample::kWheelPalette,
                        128);
            rgba_pixel *pixels = ci8_to_rgba(block.indices.data(), &colours, 64, 64, 16);
            coloured.emplace_back(pixels, pixels + 64 * 64);
            std::free(pixels);
        }
    }
    ~fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

fixture &the_fixture() {
    static fixture f;
    return f;
}

// A plain libpng writer with the library's default settings. With
// keep_memory its blocks come from the allocator the texture library uses,
// which keeps them for the next image instead of handing them back to the
// kernel after every file.
bool write_png(const rgba_pixel *pixels, const char *path, bool keep_memory) {
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png =
        keep_memory ? png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr,
                                                nullptr, rivtex::texture_detail::png_cached_malloc,
                                                rivtex::texture_detail::png_cached_free)
                    : png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_bytep rows[64];
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_set_IHDR(png, info, 64, 64, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (int y = 0; y < 64; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(const_cast<rgba_pixel *>(pixels + 64 * y));
    }
    png_init_io(png, file);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Peak memory of the real program on an image of the same kind. A child's
// peak includes this process's own before the program starts, so this runs
// first, while the benchmark is still small, on an image another process
// makes.
void BM_PeakMemory(benchmark::State &state) {
    const fs::path dir = fs::temp_directory_path() / ("rivtex-memory-" + std::to_string(getpid()));
    fs::create_directories(dir / "karts");
    const std::string rom = (dir / "rom.z64").string();
    long peak_kib = 0, own_kib = 0;
    const auto threads = static_cast<unsigned>(state.range(0));
    if (run_program({MAKE_SAMPLE_ROM_EXE, "-n", std::to_string(kBlocks), "-s",
                     std::to_string(kImageSize), "-o", rom},
                    &own_kib, 1) != 0) {
        state.SkipWithError("cannot make the image");
    }
    while (state.KeepRunning()) {
        long kib = 0;
        if (run_program({RIVTEX_EXE, "-d", (dir / "karts").string(), rom}, &kib, threads) != 0) {
            state.SkipWithError("rivtex failed");
        }
        peak_kib = std::max(peak_kib, kib);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    peak_mib[threads] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["peak_MiB"] = peak_mib[threads];
    state.counters["goal_MiB"] = kImageSize / 1048576.0 + 8 + threads;
}
BENCHMARK(BM_PeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(all_threads());

bool whole_run(const fixture &f, unsigned threads) {
    setenv("RIVTEX_THREADS", std::to_string(threads).c_str(), 1);
    rivtex::dump_options options = rivtex::default_dump_options;
    std::snprintf(options.rom_path, sizeof options.rom_path, "%s", f.rom_path.c_str());
    std::snprintf(options.png_dir, sizeof options.png_dir, "%s", f.out_dir.c_str());
    const bool done = rivtex::extract_textures(options) == 0;
    unsetenv("RIVTEX_THREADS");
    return done;
}

bool libpng_floor(const fixture &f, bool keep_memory) {
    for (size_t i = 0; i < f.image.blocks.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%X.png", f.image.blocks[i].offset);
        if (!write_png(f.coloured[i].data(), (f.out_dir + name).c_str(), keep_memory))
            return false;
    }
    return true;
}

// The run at each number of threads and the single-threaded floor take
// turns within each iteration, so a slower stretch of the machine weighs on
// both; the ratios are of each side's fastest turn.
void BM_RunAgainstFloor(benchmark::State &state) {
    fixture &f = the_fixture();
    const auto threads = static_cast<unsigned>(state.range(0));
    while (state.KeepRunning()) {
        {
            stopwatch watch(&best_run_seconds[threads]);
            if (!whole_run(f, threads))
                state.SkipWithError("the run failed");
        }
        {
            stopwatch watch(&best_floor_by_run[threads]);
            if (!libpng_floor(f, true))
                state.SkipWithError("a write failed");
        }
        stopwatch watch(&best_plain_floor_seconds);
        if (!libpng_floor(f, false))
            state.SkipWithError("a write failed");
    }
    const double floor = best_floor_by_run[threads];
    if (best_floor_seconds == 0 || floor < best_floor_seconds)
        best_floor_seconds = floor;
    state.counters["run_ms"] = best_run_seconds[threads] * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = best_run_seconds[threads] / floor;
}
BENCHMARK(BM_RunAgainstFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
        for (unsigned n : rivtex::bench::thread_counts())
            b->Arg(n);
    });

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (best_floor_seconds > 0) {
        std::printf(
            "\nlibpng floor, one thread: %.0f ms keeping its memory, %.0f ms with "
            "plain malloc\n",
            best_floor_seconds * 1000, best_plain_floor_seconds * 1000);
        std::printf("threads  run ms  floor ms  / floor  speed-up\n");
        const double one = best_run_seconds.count(1) ? best_run_seconds[1] : 0;
        for (const auto &[threads, seconds] : best_run_seconds) {
            const double floor = best_floor_by_run[threads];
            std::printf("%7u  %6.0f  %8.0f  %7.3f  %8.2f\n", threads, seconds * 1000, floor * 1000,
                        seconds / floor, one > 0 ? one / seconds : 0);
        }
        std::printf(
            "goals: at most 1.05 on one thread, 0.2 on all (8 or more), "
            "2 threads at least 1.7 times faster than 1\n");
    }
    for (const auto &[threads, mib] : peak_mib) {
        std::printf(
            "peak memory on %u thread%s: %.1f MiB for a %.0f MiB image (goal: at most "
            "%.0f MiB)\n",
            threads, threads == 1 ? "" : "s", mib, kImageSize / 1048576.0,
            kImageSize / 1048576.0 + 8 + threads);
    }
    return 0;
}
