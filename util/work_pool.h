// Threads kept for a run of steps, each step spread over all of them and
// finished before the next begins.
#ifndef RIVTEX_WORK_POOL_H
#define RIVTEX_WORK_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rivtex {

class work_pool {
  public:
    // workers threads in all, the caller's among them.
    explicit work_pool(unsigned workers) {
        for (unsigned i = 1; i < workers; ++i)
            threads_.emplace_back([this] { serve(); });
    }
    ~work_pool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        threads_.clear();  // joins
    }
    work_pool(const work_pool &) = delete;
    work_pool &operator=(const work_pool &) = delete;

    // Runs body(i) for every i in [0, count), in any order on any of the
    // threads; returns when all are done.
    void run(size_t count, const std::function<void(size_t)> &body) {
        {
            const std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            next_ = 0;
            busy_ = threads_.size();
            ++step_;
        }
        start_.notify_all();
        take(body, count);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        body_ = nullptr;
    }

  private:
    void take(const std::function<void(size_t)> &body, size_t count) {
        for (size_t i; (i = next_.fetch_add(1)) < count;)
            body(i);
    }

    void serve() {
        size_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return stopping_ || step_ != seen; });
            if (stopping_)
                return;
            seen = step_;
            const std::function<void(size_t)> &body = *body_;
            const size_t count = count_;
            lock.unlock();
            take(body, count);
            lock.lock();
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(size_t)> *body_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_ = 0;
    size_t busy_ = 0;
    size_t step_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace rivtex

#endif
