/*
 * Runs posted jobs in order on one thread. The mutex guards the queue and the stop flag, but Run
 * calls each job unlocked, so a job may itself Post.
 */
#include "worker.h"

#include <cstdio>
#include <exception>

namespace dalvexd {

// thread_ is declared last, so the mutex, queue and flag exist before Run starts.
Worker::Worker() : thread_([this] { Run(); }) {}

Worker::~Worker() { Stop({}); }

void Worker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Worker::Stop(std::function<void()> last) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && last) jobs_.push_back(std::move(last));
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Worker::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue here means stopping; jobs queued before Stop still run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "dalvexd: %s\n", error.what());
        }
    }
}

}  // namespace dalvexd
