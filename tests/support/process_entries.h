// Counting what a process holds: the entries of /proc/self/task (threads) or /proc/self/fd
// (descriptors), and waiting for such a count to come back down after a stop.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace dalvex::testing {

inline int CountEntries(const char* directory) {
    int count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Waits up to 10 s for the count of `directory` to come back to `expected` or below, and
// returns the last count.
inline int SettleAt(const char* directory, int expected) {
    int count = CountEntries(directory);
    for (int i = 0; i < 500 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = CountEntries(directory);
    }
    return count;
}

}  // namespace dalvex::testing
