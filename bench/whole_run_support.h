// Pieces shared by the benchmarks of whole commands.
#ifndef RIVTEX_WHOLE_RUN_SUPPORT_H
#define RIVTEX_WHOLE_RUN_SUPPORT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rivtex::bench {

// Keeps the fastest of the timed scopes in *best.
class stopwatch {
  public:
    explicit stopwatch(double *best) : best_(best), start_(std::chrono::steady_clock::now()) {}
    ~stopwatch() {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (*best_ == 0 || s < *best_)
            *best_ = s;
    }
    stopwatch(const stopwatch &) = delete;
    stopwatch &operator=(const stopwatch &) = delete;

  private:
    double *best_;
    std::chrono::steady_clock::time_point start_;
};

inline unsigned all_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// The numbers of threads the scaling tables show.
inline std::set<unsigned> thread_counts() {
    return {1, 2, 4, 8, all_threads()};
}

// Exit status, or -1, of a program run with the arguments on `threads`
// workers, its output sent to /dev/null; its peak memory in KiB goes to
// peak_kib. fork, not posix_spawn: a process spawned sharing this one's
// memory would start its peak at this one's.
inline int run_program(const std::vector<std::string> &args, long *peak_kib, unsigned threads) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string count = std::to_string(threads);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("RIVTEX_THREADS", count.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    *peak_kib = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace rivtex::bench

#endif
