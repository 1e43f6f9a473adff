// rivtex-list -s and the import through sheets on the 2400-texture image,
// against the import of the same textures from their separate files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/whole_run_support.h"
#include "rom/testing/sample_rom.h"
#include "util/util.h"

namespace {

namespace fs = std::filesystem;

// 12,582,912 bytes, well inside int32_t, which matters because the fixture casts the image's size
// to int32_t when it writes the file.
constexpr uint32_t kImageSize = 12 * 1024 * 1024;
constexpr uint32_t kBlocks = 2400;

using rivtex::bench::all_threads;
using rivtex::bench::run_program;

// The image, its dump with the sheets beside it (karts), the dump alone
// (files) and the sheets alone (sheets).
struct fixture {
    // The process id keeps two runs at the same time out of each other's files. dir must stay
    // declared ahead of the strings below, since members are initialised in that order and each
    // string is built from it.
    fs::path dir = fs::temp_directory_path() / ("rivtex-sheet-bench-" + std::to_string(getpid()));
    std::string rom = (dir / "rom.z64").string();
    std::string karts = (dir / "karts").string(), files = (dir / "files").string(),
                sheets = (dir / "sheets").string();

    fixture() {
        fs::create_directories(dir);
        rivtex::sample::rom_image image;
        std::string error;
        if (!rivtex::sample::build_rom({kBlocks, kImageSize, 1}, &image, &error)) {
            std::fprintf(stderr, "cannot build the image: %s\n", error.c_str());
            std::exit(1);
        }
        write_whole_file(rom.c_str(), image.bytes.data(), static_cast<int32_t>(image.bytes.size()));
        long peak = 0;
        // Both programs read the image just written, so this must follow write_whole_file. A
        // failure ends the process, as no benchmark here could run without the dump and the
        // sheets.
        if (run_program({RIVTEX_EXE, "-d", files, rom}, &peak, all_threads()) != 0 ||
            run_program({RIVTEX_LIST_EXE, "-s", sheets, rom}, &peak, 1) != 0) {
            std::fprintf(stderr, "cannot dump the image or list its sheets\n");
            std::exit(1);
        }
        // karts does not exist yet, so this copy creates it. The loop below adds the sheets one at
        // a time, and a sheet named like a dumped file would make fs::copy throw.
        fs::copy(files, karts);
        for (const auto &entry : fs::directory_iterator(sheets))
            fs::copy(entry.path(), fs::path(karts) / entry.path().filename());
    }
    ~fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Built on the first call and shared by the benchmarks after that. Each benchmark calls it before
// its timed loop, so the dump and the copies stay out of the timings.
fixture &the_fixture() {
    static fixture f;
    return f;
}

// run_program overwrites peak on each turn, so the counter shows the last iteration's child, not
// the largest: 20480 KiB is reported as 20 MiB. A failed command stops the benchmark before the
// counter is set.
void run(benchmark::State &state, const std::vector<std::string> &args, unsigned threads) {
    long peak = 0;
    while (state.KeepRunning()) {
        if (run_program(args, &peak, threads) != 0) {
            state.SkipWithError("the command failed");
            return;
        }
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_ListSheets(benchmark::State &state) {
    fixture &f = the_fixture();
    // The output goes to a directory of its own, so the sheets that the import benchmarks read
    // stay as the fixture made them.
    run(state, {RIVTEX_LIST_EXE, "-s", (f.dir / "again").string(), f.rom}, 1);
}

// -n: every texture read and found unchanged, nothing written.
void BM_ImportFromFiles(benchmark::State &state) {
    fixture &f = the_fixture();
    run(state, {RIVTEX_IMPORT_EXE, "-n", "-d", f.files, f.rom},
        static_cast<unsigned>(state.range(0)));
}

void BM_ImportFromSheets(benchmark::State &state) {
    fixture &f = the_fixture();
    run(state, {RIVTEX_IMPORT_EXE, "-n", "-d", f.sheets, f.rom},
        static_cast<unsigned>(state.range(0)));
}

// The dump's files beside the sheets: each texture's file and cell compared.
void BM_ImportFromSheetsAndFiles(benchmark::State &state) {
    fixture &f = the_fixture();
    run(state, {RIVTEX_IMPORT_EXE, "-n", "-d", f.karts, f.rom},
        static_cast<unsigned>(state.range(0)));
}

// The work happens in a child process, so real time is measured; this process's own CPU time would
// hardly count it.
BENCHMARK(BM_ListSheets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportFromFiles)
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ImportFromSheets)
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ImportFromSheetsAndFiles)
    ->Arg(1)
    ->Arg(all_threads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
