// --demo: two simulated scales in a temporary data directory, so that the daemon can be tried
// on any machine. Slot 0 is a model-0 scale (continuous frames) on COM1, slot 1 a HW scale
// (model 9, takes prices) on COM2, both played by dalvex-scale-sim.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dalvexd {

class Demo {
  public:
    Demo() = default;
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Creates the directory, starts the simulators there and stores the two slots (the caller
    // has made the directory the working directory between the two steps).
    bool Prepare(const std::string& programPath, std::string& directory, std::string& error);
    bool Store(std::string& error);

  private:
    std::string directory_;
    std::vector<pid_t> simulators_;
};

}  // namespace dalvexd
