/*
 * Starts a program with its three standard streams on pipes and collects its output on the calling
 * thread. Pump moves what has arrived into the output texts, and it runs only while WaitForLine or
 * Wait is waiting, so a child that writes a lot can block between those calls. Once Wait has
 * stored a status the process is reaped, and neither Signal nor the destructor touches its id
 * again.
 */
#include "tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dalvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The -1 makes a second call harmless, and poll skips a negative descriptor, so one pipe may end
// before the other.
void ClosePipe(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end. The copies made by dup2 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // args[0] is used as a path; PATH is not searched.
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent held on to the child's ends, the output pipes would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outPipe_ = out[0];
    errPipe_ = err[0];
    if (spawned != 0) {
        pid_ = -1;
        ClosePipe(in_);
        ClosePipe(outPipe_);
        ClosePipe(errPipe_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    ClosePipe(in_);
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ClosePipe(outPipe_);
    ClosePipe(errPipe_);
}

// Makes one poll and at most one read per pipe. A time-out also gives true, so callers keep their
// own deadline.
bool ChildProcess::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{outPipe_, POLLIN, 0}, {errPipe_, POLLIN, 0}};
    if (outPipe_ < 0 && errPipe_ < 0) return false;
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        int& fd = i == 0 ? outPipe_ : errPipe_;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ClosePipe(fd);
        }
    }
    return outPipe_ >= 0 || errPipe_ >= 0;
}

std::optional<std::string> ChildProcess::WaitForLine(std::string_view prefix,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Starts at scanned_ and leaves an unfinished line alone until its newline has come.
        // Skipped lines are used up: a later call does not find them.
        for (std::size_t end; (end = out_.find('\n', scanned_)) != std::string::npos;) {
            std::string line = out_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.starts_with(prefix)) return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !Pump(left)) return std::nullopt;
    }
}

void ChildProcess::Write(std::string_view bytes) {
    while (in_ >= 0 && !bytes.empty()) {
        const ssize_t n = write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::Signal(int signal) {
    if (!status_ && pid_ > 0) kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Keep the pipes drained so that a talkative child cannot block on them.
        if (!Pump(std::min(left, std::chrono::milliseconds(10)))) {
            // With both pipes closed Pump returns at once, and without this pause the loop would
            // spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Collect what the child wrote before it ended.
    for (const auto end = Clock::now() + std::chrono::seconds(2);
         Clock::now() < end && Pump(std::chrono::milliseconds(100));) {
    }
    return status_;
}

}  // namespace dalvex::testing
