/*
 * Runs shell commands and long-lived child processes for the tests and collects what they print.
 * Curl builds on RunCommand, while a DaemonProcess reads its child's output through a pipe, first
 * to learn the port and later whenever Drain is called. In both process classes a pid_ of -1 means
 * there is nothing to signal or wait for; it is set once the child has been reaped, so a signal
 * cannot hit a reused process id.
 */
#include "daemon_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace dalvexd::testing {

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it. An exit with 3 gives 3, death by a signal -1.
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

HttpResult Curl(const std::string& method, const std::string& url, const std::string& body,
                const std::string& extra) {
    // The status follows the body on a line of its own: "ok" with 200 arrives as "ok\n200".
    // Splitting at the last newline keeps newlines within the body. The URL and body are put in
    // single quotes unescaped, so neither may contain one.
    std::string command = "curl -s -m 30 -X " + method + " -w '\\n%{http_code}' " + extra;
    if (!body.empty()) {
        command += " -H 'Content-Type: application/json' --data-binary @- ";
        // The body goes in by standard input, and '%s' keeps printf from interpreting percent
        // signs in it. The URL added below still reaches curl, the last command of the pipeline.
        command = "printf '%s' '" + body + "' | " + command;
    }
    command += " '" + url + "'";
    const CommandResult run = RunCommand(command);
    HttpResult result;
    const auto newline = run.output.rfind('\n');
    if (newline == std::string::npos) return result;
    result.body = run.output.substr(0, newline);
    result.status = std::strtol(run.output.c_str() + newline + 1, nullptr, 10);
    return result;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in the zeroed address is 0, so the kernel picks one and getsockname tells which. A
    // result of 0 means failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string. On failure path_ stays empty,
    // which callers can test.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
}

// Waits without a time limit, so the program has to end on SIGTERM. The destructor's call after an
// explicit one does nothing.
void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, unsigned maxDescriptors) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copies dup2 makes
    // below lose the flag and survive execve.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before the fork: the test may run other threads.
    static std::string program = DALVEXD_PATH;
    std::vector<char*> argv{program.data()};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    const auto overridden = [&](const char* variable) {
        for (const auto& added : environment) {
            // The '=' is part of the name, so "HOME=/x" replaces HOME but not HOMEDIR. An entry
            // without '=' would give an empty name, which matches every variable.
            const auto name = added.substr(0, added.find('=') + 1);
            if (std::strncmp(variable, name.c_str(), name.size()) == 0) return true;
        }
        return false;
    };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!overridden(*variable)) envp.push_back(*variable);
    }
    for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        // Set in the child, so the test process keeps its own limit.
        if (maxDescriptors > 0) {
            const rlimit limit{maxDescriptors, maxDescriptors};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the test held the write end, read would never report the end of output if the daemon
    // died early.
    close(pipeFds[1]);
    stdout_ = pipeFds[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The slash after the digits matters: a read that stops at ":80" of ":8080/" does not match
    // yet. For the same reason the search covers all output so far, not just the latest piece.
    const std::regex listening("listening on http://[^ ]*:([0-9]+)/");
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(stdout_, buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(got));
        std::smatch match;
        if (std::regex_search(output_, match, listening)) {
            port_ = std::stoi(match[1]);
            break;
        }
    }
}

DaemonProcess::~DaemonProcess() {
    // Stopping comes first, since Stop still reads from the pipe and the daemon may write to it
    // until it ends.
    Stop();
    if (stdout_ >= 0) close(stdout_);
}

std::string DaemonProcess::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Takes only what is already there: poll with a zero time-out keeps read from blocking.
void DaemonProcess::Drain() {
    for (;;) {
        pollfd p{stdout_, POLLIN, 0};
        if (stdout_ < 0 || poll(&p, 1, 0) <= 0) return;
        char buffer[4096];
        const ssize_t got = read(stdout_, buffer, sizeof buffer);
        if (got <= 0) return;
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

const std::string& DaemonProcess::Output() {
    Drain();
    return output_;
}

int DaemonProcess::WaitExit(int seconds) {
    if (pid_ <= 0) return -1;
    // Twenty rounds of 50 ms make a second. Each one drains, because a daemon blocked on a full
    // pipe could not exit.
    for (int i = 0; i < seconds * 20; ++i) {
        Drain();
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Picks up what was written between the last drain and the exit.
            Drain();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -2;
}

void DaemonProcess::Terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
}

int DaemonProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int code = WaitExit(30);
    // Still running after 30 seconds: it is killed and reaped, and the caller gets -2.
    if (code == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (code != 0) std::fprintf(stderr, "dalvexd's output:\n%s\n", output_.c_str());
    return code;
}

}  // namespace dalvexd::testing
