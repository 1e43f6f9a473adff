/*
 * Holds the test helpers that need no system calls of their own: whole-file reading and writing,
 * scratch folder cleanup and hex text. Failed file access throws std::runtime_error with the path.
 * run_rivtex puts the program's path before the arguments and leaves the launch to the platform's
 * run_process.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace rivtex::testing {

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights come back first, since a folder a test made read-only would refuse the removal
    // of its entries. Errors go to ignored because a throw from a destructor would end the
    // program.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string &path, const std::string &text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

ProcessResult run_rivtex(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RIVTEX_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// Upper case, with no prefix or padding: 0x1BBEEC gives 1BBEEC, the form SampleImportTest::png
// uses in file names.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace rivtex::testing
