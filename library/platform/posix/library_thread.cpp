// On Linux a library thread is a plain thread: dlclose() runs the library's exit handling on the
// unloading thread, outside any loader lock, and that joins the readers.
#include "common/library_thread.h"

#include <utility>

namespace dalvex {

LibraryThread::LibraryThread(std::function<void()> body) : thread_(std::move(body)) {}

LibraryThread::~LibraryThread() {
    if (thread_.joinable()) thread_.join();
}

void LibraryThread::join() { thread_.join(); }

}  // namespace dalvex
