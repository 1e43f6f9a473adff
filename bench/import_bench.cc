// The whole import of 2400 changed textures, side by side with its floor:
// libpng reading the same 2400 files and mio0_compress packing the same
// 2400 textures.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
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
#include "import/import.h"
#include "mio0/mio0.h"
#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "texture/texture.h"
#include "util/util.h"

namespace {

namespace fs = std::filesystem;

// Builds a synthetic image, writes it to a temporary directory with one edited PNG per texture,
// then times run_import and import_floor in alternate turns and measures the importer's peak
// memory in separate processes. The two fixture accessors build their files on first use and
// delete them at exit. Results collect in namespace-level maps and maxima, which main prints as
// tables once the benchmarks are done. The memory benchmarks must stay registered ahead of the
// timed ones, because the fixtures those build enlarge this process.
constexpr uint32_t kImageSize = 12 * 1024 * 1024;
constexpr uint32_t kBlocks = 2400;

// Each number of threads is compared with the floor's turns of its own
// benchmark, so both sides have had the same chances of a lucky turn.
double best_floor_seconds = 0, peak_mib = 0;
// A key appears when its thread count first runs, so an empty map means the benchmark did not run
// and its table is left out.
std::map<unsigned, double> best_import_seconds;  // by threads
std::map<unsigned, double> best_floor_by_run;    // by threads

using rivtex::bench::all_threads;
using rivtex::bench::run_program;
using rivtex::bench::stopwatch;

using rivtex::sample::give_distinct_palettes;
using rivtex::sample::other_index;

// Owns the directory and its files. png_paths[i] and new_indices[i] belong to the same block, in
// catalogue order; import_floor and recolour_fixture rely on that pairing.
struct fixture {
    fs::path dir;
    std::string rom_path, png_dir, out_path;
    std::vector<std::string> png_paths;
    std::vector<std::vector<uint8_t>> new_indices;

    // Leaves the files in place for another process. measure_peak's child builds with it set, and
    // the parent removes the directory.
    bool keep = false;

    // Works on one image in memory: build, alter its palettes, scan, write it out, then derive a
    // PNG from each block found. The edit reaches only the PNGs, so the image on disk keeps the
    // old textures. A failure ends the process, since no benchmark can run without the files.
    explicit fixture(const fs::path &where, bool keep_files = false)
        : dir(where), keep(keep_files) {
        fs::create_directories(dir / "karts");
        rom_path = (dir / "rom.z64").string();
        png_dir = (dir / "karts").string();
        out_path = (dir / "out.z64").string();
        rivtex::sample::rom_image image;
        std::string error;
        if (!rivtex::sample::build_rom({kBlocks, kImageSize, 1}, &image, &error)) {
            std::fprintf(stderr, "cannot build the image: %s\n", error.c_str());
            std::exit(1);
        }
        // Must come before the scan, the write and the block_palette calls, so that the file and
        // the PNGs show the same palettes.
        give_distinct_palettes(&image.bytes);
        const auto size = static_cast<uint32_t>(image.bytes.size());
        const rivtex::rom::catalogue found =
            rivtex::rom::read_catalogue(image.bytes.data(), size, rivtex::sample::kWheelPalette);
        if (found.blocks.size() != kBlocks) {
            std::fprintf(stderr, "the image does not scan as built\n");
            std::exit(1);
        }
        write_whole_file(rom_path.c_str(), image.bytes.data(), static_cast<int32_t>(size));
        // The edit: other colours everywhere, and every tenth pixel one step
        // off its colour, so that it needs the nearest search.
        for (const rivtex::rom::texture_block &block : found.blocks) {
            std::vector<uint8_t> indices(4096);
            rivtex::rom::read_indices(image.bytes.data(), size, block, indices.data());
            std::transform(indices.begin(), indices.end(), indices.begin(), other_index);
            const ci_palette palette = rivtex::rom::block_palette(image.bytes.data(), block,
                                                                  rivtex::sample::kWheelPalette);
            rgba_pixel *pixels = ci8_to_rgba(indices.data(), &palette, 64, 64, 16);
            // Touches k = 0, 10, ..., 4090, which is 410 of the 4096 pixels. Flipping the lowest
            // bit moves red by exactly one, 8 to 9 or 255 to 254, and cannot overflow.
            for (size_t k = 0; k < 4096; k += 10)
                pixels[k].red ^= 1;
            char name[32];
            // The file name is the block's offset in upper-case hex: offset 0x1A40 gives
            // /1A40.png.
            std::snprintf(name, sizeof name, "/%X.png", block.offset);
            png_paths.push_back(png_dir + name);
            save_rgba_png(pixels, 64, 64, png_paths.back().c_str());
            std::free(pixels);
            new_indices.push_back(std::move(indices));
        }
    }
    ~fixture() {
        // The overload taking an error_code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        if (!keep)
            fs::remove_all(dir, ignored);
    }
};

// The process id keeps concurrent runs apart. measure_peak calls this before it forks, so parent
// and child agree on the path.
fs::path scratch(const char *name) {
    return fs::temp_directory_path() / (name + std::to_string(getpid()));
}

// Built on the first call, so a run filtered to other benchmarks does not pay for it, and
// destroyed at normal exit, which removes the files.
fixture &the_fixture() {
    static fixture f(scratch("rivtex-import-bench-"));
    return f;
}

// A plain libpng reader of 8-bit RGBA files with the library's defaults.
bool read_png(const char *path, std::vector<uint8_t> *pixels) {
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_bytep rows[64];
    // libpng reports errors by jumping back to this setjmp, so the one branch cleans up for
    // creation and decoding failures alike. The test of info comes first because png may be null,
    // and png_jmpbuf needs a real one. Nothing assigns png, info or file after the setjmp, so they
    // still hold their values after a jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // A row is 64 pixels of 4 bytes, hence the step of 256. Row 63 starts at 16128 and ends at
    // 16384, exactly the size import_floor gives the buffer.
    for (int y = 0; y < 64; ++y)
        rows[y] = pixels->data() + 256 * y;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Reads and packs on one thread, reusing two buffers. The decoded pixels are dropped and the
// indices come ready from the fixture, so matching colours is no part of the floor.
bool import_floor(const fixture &f) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(4096));
    for (size_t i = 0; i < f.png_paths.size(); ++i) {
        if (!read_png(f.png_paths[i].c_str(), &pixels) ||
            mio0_compress(f.new_indices[i].data(), 4096, block.data()) < 0) {
            return false;
        }
    }
    return true;
}

// The import as the command runs it, its warnings (a tenth of the pixels are
// off their colour) sent where they cost nothing to show.
bool whole_import(const fixture &f, unsigned threads, bool palettes = false, bool fit = false) {
    setenv("RIVTEX_THREADS", std::to_string(threads).c_str(), 1);
    rivtex::import::import_options options;
    options.palettes = palettes;
    options.fit = fit;
    options.png_dir = f.png_dir;
    options.out_rom = f.out_path;
    options.rom_path = f.rom_path;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const bool done = rivtex::import::run_import(options) == 0;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(null);
    close(saved_out);
    close(saved_err);
    unsetenv("RIVTEX_THREADS");
    return done;
}

// The real program's peak memory. Runs first, on files a child process
// makes: a process started from this one begins its peak at this one's
// size, which must stay small.
// Runs the import (with the option given, if any) on files a child process
// makes with Fixture, keeping the largest peak in *peak_mib.
template <class Fixture>
void measure_peak(benchmark::State &state, const char *prefix, const char *option,
                  double *peak_mib) {
    const fs::path dir = scratch(prefix);
    const pid_t maker = fork();
    if (maker == 0) {
        Fixture f(dir, true);
        std::fflush(nullptr);
        _exit(0);
    }
    int made = 0;
    if (maker < 0 || waitpid(maker, &made, 0) != maker || made != 0)
        state.SkipWithError("cannot make the files");
    std::vector<std::string> args = {RIVTEX_IMPORT_EXE,          "-d",
                                     (dir / "karts").string(),   "-o",
                                     (dir / "out.z64").string(), (dir / "rom.z64").string()};
    if (option)
        args.insert(args.begin() + 1, option);
    long peak_kib = 0;
    while (state.KeepRunning()) {
        long kib = 0;
        if (run_program(args, &kib, static_cast<unsigned>(state.range(0))) != 0)
            state.SkipWithError("rivtex-import failed");
        peak_kib = std::max(peak_kib, kib);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    *peak_mib = std::max(*peak_mib, static_cast<double>(peak_kib) / 1024.0);
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

void BM_ImportPeakMemory(benchmark::State &state) {
    measure_peak<fixture>(state, "rivtex-import-memory-", nullptr, &peak_mib);
}

BENCHMARK(BM_ImportPeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(all_threads());

// Every group recoloured for -p: each pixel of a character entry drawn in
// that entry's colour with red and blue swapped (colours the palette lacks,
// as many as the group's free entries hold), every tenth pixel one step off.
struct recolour_fixture : fixture {
    // The base constructor has already written the image and a first set of PNGs; this one
    // overwrites the PNGs under the same paths. new_indices stays as it was, so the floor still
    // packs the same textures.
    explicit recolour_fixture(const fs::path &where, bool keep_files = false)
        : fixture(where, keep_files) {
        // The base's image was local to its constructor, so it is read back from the file.
        std::vector<uint8_t> image(kImageSize);
        read_whole_file_into(rom_path, &image);
        const rivtex::rom::catalogue found =
            rivtex::rom::read_catalogue(image.data(), kImageSize, rivtex::sample::kWheelPalette);
        for (size_t i = 0; i < found.blocks.size(); ++i) {
            const ci_palette palette = rivtex::rom::block_palette(image.data(), found.blocks[i],
                                                                  rivtex::sample::kWheelPalette);
            rgba_pixel *pixels = ci8_to_rgba(new_indices[i].data(), &palette, 64, 64, 16);
            for (size_t k = 0; k < 4096; ++k) {
                // Indices from 192 up are wheel entries and keep their colour. A character pixel
                // of red 248 and blue 0 becomes red 0 and blue 248.
                if (new_indices[i][k] < 192)
                    std::swap(pixels[k].red, pixels[k].blue);
                if (k % 10 == 0)
                    pixels[k].green ^= 1;
            }
            save_rgba_png(pixels, 64, 64, png_paths[i].c_str());
            std::free(pixels);
        }
    }

    // Fills the vector at the size the caller gave it; a shorter file is an error, not a partial
    // read.
    static void read_whole_file_into(const std::string &path, std::vector<uint8_t> *bytes) {
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file || std::fread(bytes->data(), 1, bytes->size(), file) != bytes->size()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        std::fclose(file);
    }
};

recolour_fixture &the_recolour_fixture() {
    static recolour_fixture f(scratch("rivtex-import-bench-p-"));
    return f;
}

double palettes_peak_mib = 0;
std::map<unsigned, double> best_palettes_seconds;       // by threads
std::map<unsigned, double> best_palettes_floor_by_run;  // by threads

void BM_ImportWithPalettesPeakMemory(benchmark::State &state) {
    measure_peak<recolour_fixture>(state, "rivtex-import-memory-p-", "-p", &palettes_peak_mib);
}

BENCHMARK(BM_ImportWithPalettesPeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(all_threads());

// The import at each number of threads and the single-threaded floor take
// turns within each iteration; the ratios are of each side's fastest turn.
// Returns the floor's fastest turn.
double time_against_floor(benchmark::State &state, const fixture &f, bool palettes,
                          std::map<unsigned, double> *import_seconds,
                          std::map<unsigned, double> *floor_seconds, bool fit = false) {
    const auto threads = static_cast<unsigned>(state.range(0));
    while (state.KeepRunning()) {
        {
            stopwatch watch(&(*import_seconds)[threads]);
            if (!whole_import(f, threads, palettes, fit))
                state.SkipWithError("the import failed");
        }
        stopwatch watch(&(*floor_seconds)[threads]);
        if (!import_floor(f))
            state.SkipWithError("the floor failed");
    }
    const double floor = (*floor_seconds)[threads];
    state.counters["import_ms"] = (*import_seconds)[threads] * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["ratio"] = (*import_seconds)[threads] / floor;
    return floor;
}

void BM_ImportAgainstFloor(benchmark::State &state) {
    const double floor =
        time_against_floor(state, the_fixture(), false, &best_import_seconds, &best_floor_by_run);
    // Zero stands for no measurement yet. main uses the same test to leave out the summary when
    // this benchmark did not run.
    if (best_floor_seconds == 0 || floor < best_floor_seconds)
        best_floor_seconds = floor;
}
BENCHMARK(BM_ImportAgainstFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
        for (unsigned n : rivtex::bench::thread_counts())
            b->Arg(n);
    });

// The import with -p, every group recoloured, against the same floor
// (libpng reading its files, mio0_compress packing as many textures).
void BM_ImportWithPalettesAgainstFloor(benchmark::State &state) {
    // The returned floor is dropped, so the floor line main prints comes from the plain import
    // alone.
    time_against_floor(state, the_recolour_fixture(), true, &best_palettes_seconds,
                       &best_palettes_floor_by_run);
}
BENCHMARK(BM_ImportWithPalettesAgainstFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark *b) {
        for (unsigned n : rivtex::bench::thread_counts())
            b->Arg(n);
    });

void print_palettes_table() {
    if (best_palettes_seconds.empty())
        return;
    std::printf("\nwith -p, every group recoloured\n");
    std::printf("threads  import ms  floor ms  / floor  speed-up\n");
    // count is asked first because operator[] would insert a zero entry for one thread, which the
    // loop below would print as a row.
    const double one = best_palettes_seconds.count(1) ? best_palettes_seconds[1] : 0;
    for (const auto &[threads, seconds] : best_palettes_seconds) {
        const double floor = best_palettes_floor_by_run[threads];
        // Speed-up is against the import's own one-thread time: 2.0 s on one thread and 0.25 s on
        // eight print 8.00. Without a one-thread run it prints 0.
        std::printf("%7u  %9.0f  %8.0f  %7.3f  %8.2f\n", threads, seconds * 1000, floor * 1000,
                    seconds / floor, one > 0 ? one / seconds : 0);
    }
    std::printf("goals: at most 1.2 on one thread, 0.2 on all (8 or more)\n");
    if (palettes_peak_mib > 0)
        std::printf("peak memory with -p: %.1f MiB\n", palettes_peak_mib);
}

// Every texture drawn over its room for -f: pixels in a fixed scattered
// order given other character entries, as many as make the greedy block of
// texture i (5 + i % 11) % longer than its room. The palettes are distinct,
// so no exchange of equal colours fits one: each needs the fit.
struct over_room_fixture : fixture {
    explicit over_room_fixture(const fs::path &where, bool keep_files = false)
        : fixture(where, keep_files) {
        std::vector<uint8_t> image(kImageSize);
        recolour_fixture::read_whole_file_into(rom_path, &image);
        const rivtex::rom::catalogue found =
            rivtex::rom::read_catalogue(image.data(), kImageSize, rivtex::sample::kWheelPalette);
        std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(4096));
        for (size_t i = 0; i < found.blocks.size(); ++i) {
            const uint32_t goal = found.blocks[i].room * (105 + i % 11) / 100;
            const auto noised = [&](uint32_t count) {
                std::vector<uint8_t> indices = new_indices[i];
                for (uint32_t j = 0; j < count; ++j)
                    indices[j * 2654435761u % 4096] = static_cast<uint8_t>((j * 37 + i) % 191 + 1);
                return indices;
            };
            uint32_t lo = 0, hi = 4096;  // the fewest pixels that reach the goal
            while (lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                const std::vector<uint8_t> indices = noised(mid);
                if (static_cast<uint32_t>(mio0_compress(indices.data(), 4096, block.data())) >=
                    goal)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            new_indices[i] = noised(lo);
            const ci_palette palette = rivtex::rom::block_palette(image.data(), found.blocks[i],
                                                                  rivtex::sample::kWheelPalette);
            rgba_pixel *pixels = ci8_to_rgba(new_indices[i].data(), &palette, 64, 64, 16);
            save_rgba_png(pixels, 64, 64, png_paths[i].c_str());
            std::free(pixels);
        }
    }
};

over_room_fixture &the_over_room_fixture() {
    static over_room_fixture f(scratch("rivtex-import-bench-f-"));
    return f;
}

double fit_peak_mib = 0;
std::map<unsigned, double> best_fit_seconds;       // by threads
std::map<unsigned, double> best_fit_floor_by_run;  // by threads

void BM_ImportWithFitPeakMemory(benchmark::State &state) {
    measure_peak<over_room_fixture>(state, "rivtex-import-memory-f-", "-f", &fit_peak_mib);
}

BENCHMARK(BM_ImportWithFitPeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->ArgName("threads")
    ->Arg(all_threads());

// The import with -f, every texture over its room, against the floor of
// libpng reading its files and mio0_compress packing the same indices.
void BM_ImportWithFitAgainstFloor(benchmark::State &state) {
    time_against_floor(state, the_over_room_fixture(), false, &best_fit_seconds,
                       &best_fit_floor_by_run, true);
}
BENCHMARK(BM_ImportWithFitAgainstFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ArgName("threads")
    ->Arg(all_threads());

void print_fit_table() {
    if (best_fit_seconds.empty())
        return;
    std::printf("\nwith -f, every texture 5 to 15 %% over its room\n");
    std::printf("threads  import ms  floor ms  / floor\n");
    for (const auto &[threads, seconds] : best_fit_seconds) {
        const double floor = best_fit_floor_by_run[threads];
        std::printf("%7u  %9.0f  %8.0f  %7.3f\n", threads, seconds * 1000, floor * 1000,
                    seconds / floor);
    }
    std::printf("goal: at most 3 on all threads\n");
    if (fit_peak_mib > 0) {
        std::printf("peak memory with -f: %.1f MiB (goal: at most %.0f MiB)\n", fit_peak_mib,
                    2 * kImageSize / 1048576.0 + 8);
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (best_floor_seconds > 0) {
        std::printf("\nfloor, one thread (libpng reads, mio0_compress packs): %.0f ms\n",
                    best_floor_seconds * 1000);
        std::printf("threads  import ms  floor ms  / floor  speed-up\n");
        const double one = best_import_seconds.count(1) ? best_import_seconds[1] : 0;
        for (const auto &[threads, seconds] : best_import_seconds) {
            const double floor = best_floor_by_run[threads];
            std::printf("%7u  %9.0f  %8.0f  %7.3f  %8.2f\n", threads, seconds * 1000, floor * 1000,
                        seconds / floor, one > 0 ? one / seconds : 0);
        }
        std::printf("goals: at most 1.2 on one thread, 0.2 on all (8 or more)\n");
    }
    if (peak_mib > 0) {
        std::printf("peak memory: %.1f MiB for a %.0f MiB image (goal: at most %.0f MiB)\n",
                    peak_mib, kImageSize / 1048576.0, 2 * kImageSize / 1048576.0 + 8);
    }
    print_palettes_table();
    print_fit_table();
    return 0;
}
