// A thread that runs the library's code (a slot's reader). On Windows it also keeps Dalvex.dll
// loaded until its body has returned, so that a client's FreeLibrary never unmaps code a reader
// still runs, and the library's end never waits for a thread under the loader lock.
#pragma once

#include <functional>
#include <thread>

namespace dalvex {

class LibraryThread {
  public:
    LibraryThread() = default;
    // Starts `body` on a new thread; throws std::system_error when the system refuses one.
    explicit LibraryThread(std::function<void()> body);
    LibraryThread(LibraryThread&&) = default;
    LibraryThread& operator=(LibraryThread&&) = default;
    ~LibraryThread();

    bool joinable() const { return thread_.joinable(); }
    // Waits for the thread to end. While the library itself is being unloaded (Windows), the
    // thread is let go instead: it has left the library's code by then.
    void join();

  private:
    std::thread thread_;
};

}  // namespace dalvex
