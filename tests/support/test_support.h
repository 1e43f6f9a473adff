// Helpers shared by the test suites: temporary directories, whole files and
// running a program as a user would.
#ifndef RIVTEX_TEST_SUPPORT_H
#define RIVTEX_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rivtex::testing {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_text(const std::string &path, const std::string &text);

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, no standard input, and collects both
// output streams.
ProcessResult run_process(const std::vector<std::string> &argv);

// The built rivtex with these arguments.
ProcessResult run_rivtex(const std::vector<std::string> &args);

// Address and thread sanitizers both reserve far more address space than
// the out-of-memory tests allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RIVTEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RIVTEX_UNDER_ASAN 1
#endif
#endif

// For a death-test child that must run out of memory: no more than 1 GiB of
// address space (AddressSanitizer cannot run under such a limit).
void limit_address_space_to_1gib();

// Upper-case hexadecimal without leading zeros, as the program prints offsets.
std::string hex(uint32_t value);

}  // namespace rivtex::testing

#endif
