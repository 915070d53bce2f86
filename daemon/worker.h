// A thread that runs library calls that may take time (sending a price, which waits for the
// scale's acknowledgement), one after the other, so that the io thread never waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dalvexd {

class Worker {
  public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues a job; after Stop() the job is dropped.
    void Post(std::function<void()> job);
    // Runs the queued jobs, then `last`, and ends the thread. Waits for it.
    void Stop(std::function<void()> last);

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dalvexd
