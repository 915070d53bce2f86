// Counting what the process holds (entries of /proc/self/fd or /proc/self/task), to see that
// nothing is left behind once readers have ended.
#pragma once

namespace dalvex::testing {

// The entries of `directory`.
int CountEntries(const char* directory);

// Waits up to 10 s for the count of `directory` to come back to `expected` or below, and
// returns the last count.
int SettleAt(const char* directory, int expected);

}  // namespace dalvex::testing
