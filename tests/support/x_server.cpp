/*
 * Starts Xvfb in a forked child and waits for the display number, which the child writes to
 * descriptor 3, a pipe to the parent. What arrives before the newline becomes the display name;
 * end of file or 20 seconds without a byte also ends the wait. If no number came, a child that has
 * already ended is reaped at once, and otherwise that is left to the destructor.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dalvex::testing {

XServer::XServer(const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3", "-nolisten",
                                          "tcp",  "-screen",    "0", "1024x768x24"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, the signal would never come; a changed
        // parent id shows that.
        if (getppid() != parent) _exit(127);
        dup2(ready[1], 3);  // the display number is written there once it accepts connections
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // While the parent kept this end open, a failed exec would not show as end of file.
    close(ready[1]);
    if (pid_ < 0) {
        close(ready[0]);
        return;
    }
    pollfd fd{ready[0], POLLIN, 0};
    std::string number;
    while (poll(&fd, 1, 20000) > 0) {
        char c;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    if (!number.empty()) {
        display_ = ":" + number;
        return;
    }
    // Exec failed (not installed) or it never came up.
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace dalvex::testing
