/*
 * Gives the tests temporary directories, whole-file reading and writing, and child processes with
 * captured output. run_process sends both streams of the child to files in a TempDir of its own,
 * waits for the exit and then reads them back, so the directory must outlive the reads. File and
 * start failures are thrown as runtime_error, while a failing child is reported through its
 * status.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace rivtex::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rivtex-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away from the directory, which would stop the removal. The
    // error_code overloads keep filesystem errors from being thrown out of the destructor.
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

ProcessResult run_process(const std::vector<std::string> &argv) {
    TempDir capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files rather than pipes: a child that prints a lot on both streams cannot block on a full
    // pipe while the parent waits.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);

    // These pointers borrow the strings in argv, and the list must end with a null pointer.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    // The child gets the environment as it is now, so a setenv made just before the call takes
    // effect in it.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);

    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ProcessResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    const std::vector<uint8_t> out = read_file(out_path);
    const std::vector<uint8_t> err = read_file(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

ProcessResult run_rivtex(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RIVTEX_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// Sets the soft and the hard limit, so the process cannot raise the soft one again without
// privilege. If the limit cannot be set, the child ends with status 99 rather than going on
// without it.
void limit_address_space_to_1gib() {
    const rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(99);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace rivtex::testing
