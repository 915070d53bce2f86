#include "demo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dalvex/Dalvex.h"
#include "library_failure.h"

extern char** environ;

namespace dalvexd {
namespace {

namespace fs = std::filesystem;

// The simulator beside the daemon (installed together), in the build tree's tools/, or on
// the PATH.
std::string FindSimulator(const std::string& programPath) {
    std::error_code error;
    // The link /proc/self/exe gives the real location of the binary even when it was started
    // through a symlink or the PATH; programPath is only the fallback.
    const fs::path self = fs::canonical("/proc/self/exe", error);
    const fs::path base = error ? fs::path(programPath).parent_path() : self.parent_path();
    for (const fs::path& candidate :
         {base / "dalvex-scale-sim", base / ".." / "tools" / "dalvex-scale-sim"}) {
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    // Without a slash in the name, posix_spawnp searches the PATH.
    return "dalvex-scale-sim";
}

}  // namespace

Demo::~Demo() {
    // All are signalled before any is waited for, so they stop in parallel. The directory goes
    // only after they have exited.
    for (const pid_t pid : simulators_) kill(pid, SIGTERM);
    for (const pid_t pid : simulators_) waitpid(pid, nullptr, 0);
    if (!directory_.empty()) {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
}

bool Demo::Prepare(const std::string& programPath, std::string& directory, std::string& error) {
    std::string pattern = (fs::temp_directory_path() / "dalvexd-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = std::string("cannot create a temporary directory: ") + std::strerror(errno);
        return false;
    }
    directory_ = directory = pattern;
    const std::string simulator = FindSimulator(programPath);
    const std::vector<std::vector<std::string>> scales = {
        {simulator, "--model", "0", "--link", directory_ + "/COM1", "--weight", "1.25", "--tare",
         "0.1"},
        {simulator, "--model", "9", "--link", directory_ + "/COM2", "--weight", "0.5", "--price",
         "12.5"},
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The simulators read commands from standard input; the demo gives them none, and keeps
    // their chatter out of the daemon's log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (const auto& args : scales) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            error = "cannot start " + simulator;
            return false;
        }
        simulators_.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Ready when both ports are there. A simulator that ended will never make its port; one
    // that is merely slow (a busy machine) is waited for, up to a minute.
    for (int i = 0; i < 1200; ++i) {
        if (fs::is_symlink(directory_ + "/COM1") && fs::is_symlink(directory_ + "/COM2")) {
            return true;
        }
        for (const pid_t pid : simulators_) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(simulators_, pid);
                error = "a simulated scale ended at its start (" + simulator + ")";
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "the simulated scales did not start (" + simulator + ")";
    return false;
}

bool Demo::Store(std::string& error) {
    if (SalvaParametrosBalanca(0, 0, 1, 9600) && SalvaParametrosBalanca(1, 9, 2, 9600)) {
        return true;
    }
    error = LastLibraryFailure().text;
    return false;
}

}  // namespace dalvexd
