// Helpers shared by the test suites: temporary directories, whole files and
// running a program as a user would.
#ifndef RIVTEX_TEST_SUPPORT_H
#define RIVTEX_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <memory>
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

// Why a test that must run out of memory is skipped on Windows: Wine
// enforces no job memory limit, and the death test's child is a new process.
inline constexpr const char *kNoMemoryLimit =
    "no memory limit holds a death test's child on Windows (Wine enforces none)";

// Which side of the platform layer the suite runs on, for expectations and
// skips that differ.
extern const bool kOnWindows;

// While one exists, this process (on Linux, this thread and what it starts)
// may run only on the first processor it was allowed.
class one_processor {
  public:
    one_processor();
    ~one_processor();
    one_processor(const one_processor &) = delete;
    one_processor &operator=(const one_processor &) = delete;

  private:
    struct saved;
    std::unique_ptr<saved> saved_;
};

// The file made read-only (mode 0444; the read-only attribute on Windows),
// or with on false writable again (0644).
bool make_read_only(const std::string &path, bool on = true);

// While one exists, the file is open here and shared with no other opener
// (Windows); POSIX has no such lock, and held() is false there.
class held_open {
  public:
    explicit held_open(const std::string &path);
    ~held_open();
    held_open(const held_open &) = delete;
    held_open &operator=(const held_open &) = delete;
    bool held() const { return handle_ != nullptr; }

  private:
    void *handle_ = nullptr;
};

// Whether a directory's permission bits keep this process from writing
// there: not for root, and not on Windows, which has no such bits.
bool permissions_bind();

// Sets the file's access and modification times to 1000 s after 1970.
bool set_times_to_1000(const std::string &path);

// Sets or, with null, removes an environment variable of this process.
void set_environment(const std::string &name, const char *value);

// Upper-case hexadecimal without leading zeros, as the program prints offsets.
std::string hex(uint32_t value);

}  // namespace rivtex::testing

#endif
