// Work spread over threads whose results are taken in the order it was
// given: the output of a parallel run is that of a sequential one.
#ifndef RIVTEX_ORDERED_WORK_H
#define RIVTEX_ORDERED_WORK_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rivtex {

// The number of workers: RIVTEX_THREADS when set (1 to 1024), else one per
// processor the process may run on (its affinity mask). Nothing after a message on standard error
// when the variable holds anything but such a number.
std::optional<unsigned> worker_count();

// Runs work(job) for each submitted job on one of `workers` threads, and
// done(job) for each job in the order of submission, one at a time, on
// whichever thread finished the job that completes the order. At most a few
// jobs a worker wait at any time, so submit blocks while the workers catch
// up. With one worker, both run inline in submit: the sequential run.
template <class Job>
class ordered_work {
  public:
    ordered_work(unsigned workers, std::function<void(Job &)> work, std::function<void(Job &)> done)
        : work_(std::move(work)), done_(std::move(done)), capacity_(4 * workers) {
        if (workers <= 1)
            return;
        for (unsigned i = 0; i < workers; ++i)
            threads_.emplace_back([this] { serve(); });
    }
    ~ordered_work() { finish(); }
    ordered_work(const ordered_work &) = delete;
    ordered_work &operator=(const ordered_work &) = delete;

    void submit(Job job) {
        if (threads_.empty()) {
            work_(job);
            done_(job);
            return;
        }
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return in_order_.size() < capacity_; });
        in_order_.push_back(std::make_unique<slot>(std::move(job)));
        waiting_.push_back(in_order_.back().get());
        ready_.notify_one();
    }

    // Waits until done has run for every job; the threads end.
    void finish() {
        if (threads_.empty())
            return;
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [this] { return in_order_.empty() && !emitting_; });
            stopping_ = true;
        }
        ready_.notify_all();
        threads_.clear();  // joins
    }

  private:
    struct slot {
        explicit slot(Job j) : job(std::move(j)) {}
        Job job;
        bool worked = false;
    };

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            slot *s = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            work_(s->job);
            lock.lock();
            s->worked = true;
            if (emitting_)
                continue;  // the thread emitting will take it
            emitting_ = true;
            while (!in_order_.empty() && in_order_.front()->worked) {
                std::unique_ptr<slot> next = std::move(in_order_.front());
                in_order_.pop_front();
                lock.unlock();
                done_(next->job);
                next.reset();
                lock.lock();
            }
            emitting_ = false;
            space_.notify_all();
        }
    }

    std::function<void(Job &)> work_, done_;
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<std::unique_ptr<slot>> in_order_;  // submitted, not yet done
    std::deque<slot *> waiting_;                  // submitted, not yet worked
    bool emitting_ = false;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace rivtex

#endif
