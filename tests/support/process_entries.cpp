/*
 * Counts directory entries and polls until the count has fallen far enough or the tries run out.
 */
#include "support/process_entries.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace dalvex::testing {

int CountEntries(const char* directory) {
    int count = 0;
    // "." and ".." are counted too; a directory that cannot be opened gives 0.
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

int SettleAt(const char* directory, int expected) {
    int count = CountEntries(directory);
    for (int i = 0; i < 500 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = CountEntries(directory);
    }
    return count;
}

}  // namespace dalvex::testing
