// A private X server for tests: Xvfb on a display number it picks itself (-displayfd), killed
// with the object (and with the test process: PR_SET_PDEATHSIG).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dalvex::testing {

class XServer {
  public:
    // `extraArguments` go to Xvfb after the usual ones (e.g. "-terminate": the server ends when
    // its last client leaves, where it would otherwise reset).
    explicit XServer(const std::vector<std::string>& extraArguments = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Whether Xvfb could be started at all (false: not installed).
    bool Installed() const { return pid_ > 0; }
    // ":<n>" once the server accepts connections; empty when it did not come up.
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace dalvex::testing
