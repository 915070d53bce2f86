// A program run by a test: its standard output and error are captured through pipes, its
// standard input can be fed. The destructor kills a child that is still running and reaps
// it, so a failing test leaves no process or descriptor behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalvex::testing {

class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for a complete line of standard output that starts with `prefix` and returns
    // it (without the newline); nothing when the time-out passes or the output ends first.
    // Lines before it are skipped. Every line read stays in Output().
    std::optional<std::string> WaitForLine(std::string_view prefix,
                                           std::chrono::milliseconds timeout);

    // Writes to the child's standard input.
    void Write(std::string_view bytes);

    void Signal(int signal);

    // The child's process id (-1 once it has been reaped).
    pid_t Pid() const { return status_ ? -1 : pid_; }

    // Waits for the child to end: its exit code, 128 + the signal that ended it, or nothing
    // when it is still running after `timeout` (it is then left running).
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    const std::string& Output() const { return out_; }
    const std::string& Errors() const { return err_; }

  private:
    // Reads whatever the pipes have within `timeout`; false when both have ended.
    bool Pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int outPipe_ = -1;
    int errPipe_ = -1;
    std::string out_;
    std::string err_;
    std::size_t scanned_ = 0;  // Output() up to here has been matched by WaitForLine
    std::optional<int> status_;
};

}  // namespace dalvex::testing
