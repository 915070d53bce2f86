// Test support: dalvexd run as a process of its own, and real clients (curl, a WebSocket client
// in Python, mosquitto) run as commands.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dalvexd::testing {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs `command` with /bin/sh and collects its standard output.
CommandResult RunCommand(const std::string& command);

struct HttpResult {
    long status = 0;
    std::string body;
};

// One request with curl; `extra` are further curl arguments (already quoted).
HttpResult Curl(const std::string& method, const std::string& url, const std::string& body = "",
                const std::string& extra = "");

// A free TCP port on 127.0.0.1 (bound and released).
int FreePort();

// A fresh directory under /tmp named after `prefix`, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Another program (a broker) run for a test: started with `argv`, ended with SIGTERM.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    void Stop();

  private:
    pid_t pid_ = -1;
};

class DaemonProcess {
  public:
    // Starts dalvexd with `args` (and `environment`, "NAME=value" each, added to the test's;
    // with `maxDescriptors`, that limit of open descriptors) and waits (up to 60 s) for its
    // "listening on" line. Started() tells whether it came; Output() holds what it wrote.
    explicit DaemonProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {},
                           unsigned maxDescriptors = 0);
    ~DaemonProcess();

    bool Started() const { return port_ != 0; }
    pid_t Pid() const { return pid_; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // What it wrote to standard output and standard error so far.
    const std::string& Output();
    // Sends SIGTERM and waits; the exit code (-1 when killed by a signal).
    int Stop();
    // Sends SIGTERM and returns at once (WaitExit() then waits).
    void Terminate();
    // Waits (up to `seconds`) for the daemon to end by itself; its exit code or -2 on time-out.
    int WaitExit(int seconds);

  private:
    void Drain();

    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string output_;
};

}  // namespace dalvexd::testing
