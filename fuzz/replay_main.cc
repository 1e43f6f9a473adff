// Runs a fuzz target over files and directories of inputs without libFuzzer,
// so every build exercises the committed corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void run_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // The result is dropped because targets signal a failure by aborting, which ends the whole
    // replay at that input.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            // Goes one level deep: subdirectories are skipped, and the order of the entries is
            // unspecified.
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    run_file(entry.path());
                    ++inputs;
                }
            }
        } else {
            run_file(path);
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    // Replaying nothing is a failure, so a run with no arguments or just an empty corpus directory
    // cannot pass for a successful one.
    return inputs > 0 ? 0 : 1;
}
