// The POSIX side of the test support: temporary directories, processes,
// limits and the processors a test may run on.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_support.h"

extern char **environ;

namespace rivtex::testing {

const bool kOnWindows = false;

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rivtex-test-XXXXXX").string();
    // mkdtemp creates the directory and writes its name over the six X's in place, so it needs a
    // mutable buffer, which then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Runs argv[0] as a path, without a shell, and waits for it to end. Output goes to files rather
// than pipes, so a child that writes a lot cannot block on a full pipe while the parent waits.
// argv must not be empty.
ProcessResult run_process(const std::vector<std::string> &argv) {
    TempDir capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);

    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);

    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ProcessResult result;
    // A child ended by a signal has no exit code and reports -1, which no normal exit (0 to 255)
    // can give.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    const std::vector<uint8_t> out = read_file(out_path);
    const std::vector<uint8_t> err = read_file(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

// Lowering the hard limit too keeps an unprivileged process from raising it again. On failure
// _Exit ends the process with 99, running no destructors or exit handlers.
void limit_address_space_to_1gib() {
    const rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(99);
}

struct one_processor::saved {
    cpu_set_t mask;
};

// The full mask is saved before it is narrowed, so that the destructor can put it back. With
// processors 2 and 3 allowed, the loop stops at 2 and only that one is left.
one_processor::one_processor() : saved_(std::make_unique<saved>()) {
    if (sched_getaffinity(0, sizeof saved_->mask, &saved_->mask) != 0)
        throw std::runtime_error("sched_getaffinity failed");
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved_->mask))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        throw std::runtime_error("sched_setaffinity failed");
}

one_processor::~one_processor() {
    sched_setaffinity(0, sizeof saved_->mask, &saved_->mask);
}

bool make_read_only(const std::string &path, bool on) {
    return chmod(path.c_str(), on ? 0444 : 0644) == 0;
}

held_open::held_open(const std::string &) {}

held_open::~held_open() = default;

// Root passes file mode checks, so a mode such as the 0444 of make_read_only does not stop it from
// writing.
bool permissions_bind() {
    return geteuid() != 0;
}

bool set_times_to_1000(const std::string &path) {
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

void set_environment(const std::string &name, const char *value) {
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

}  // namespace rivtex::testing
