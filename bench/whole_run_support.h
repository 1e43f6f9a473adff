// Pieces shared by the benchmarks of whole commands.
#ifndef RIVTEX_WHOLE_RUN_SUPPORT_H
#define RIVTEX_WHOLE_RUN_SUPPORT_H

#include <chrono>
#include <set>
#include <thread>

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

}  // namespace rivtex::bench

#endif
