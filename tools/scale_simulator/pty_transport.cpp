// The pseudo-terminal transport. The simulator keeps only the master side open: while no
// reader holds the slave, the master reports a hang-up, which is how a reader's arrival and
// departure are noticed. Frames are written only while a reader is there, so a reader that
// opens the port gets current frames instead of a backlog written while nobody listened.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "acquisition/line_control.h"
#include "scale_simulator/transport.h"

namespace dalvex::sim {
namespace {

class PtyTransport final : public Transport {
  public:
    PtyTransport(int master, std::string slavePath, std::string linkPath)
        : master_(master), slavePath_(std::move(slavePath)), linkPath_(std::move(linkPath)) {}

    ~PtyTransport() override {
        // Remove the link only while it is still ours: another simulator may have taken the
        // name since.
        char target[4096];
        const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) {
            unlink(linkPath_.c_str());
        }
        close(master_);
    }

    std::string Describe() const override { return linkPath_ + " -> " + slavePath_; }

    void Refresh() override {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 0) < 0) return;
        const bool present = (fd.revents & POLLHUP) == 0;
        if (present && !peer_) ++session_;
        peer_ = present;
    }

    int WaitFd() const override { return peer_ ? master_ : -1; }

    std::string OnReadable() override {
        char chunk[512];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) return std::string(chunk, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) peer_ = false;  // EIO: slave closed
        return {};
    }

    bool HasPeer() const override { return peer_; }
    int32_t LineSpeed() const override {
        // On the master side the terminal calls reach the slave's settings.
        int32_t baud = 0;
        return ReadLineSpeed(master_, baud) ? baud : 0;
    }
    uint64_t Session() const override { return session_; }

    void Send(std::string_view bytes) override {
        while (peer_ && !bytes.empty()) {
            const ssize_t n = write(master_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EAGAIN: the reader's input queue is full, the rest is lost as on a line.
                if (n < 0 && errno != EAGAIN) peer_ = false;
                return;
            }
        }
    }

  private:
    int master_;
    std::string slavePath_;
    std::string linkPath_;
    bool peer_ = false;
    uint64_t session_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenPtyTransport(const std::string& linkPath, bool replace,
                                            std::string& error) {
    struct stat existing;
    const bool exists = lstat(linkPath.c_str(), &existing) == 0;
    if (exists && !S_ISLNK(existing.st_mode)) {
        error = "cannot create link " + linkPath + ": it exists and is not a symlink";
        return nullptr;
    }
    if (exists && !replace) {
        error = "cannot create link " + linkPath +
                ": it exists (another simulator's port?); --force replaces it";
        return nullptr;
    }

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Raw mode stays with the terminal after the slave is closed; only the reader holds it.
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Without --force an entry that appeared meanwhile makes symlink() fail with EEXIST.
    if (exists) unlink(linkPath.c_str());
    if (symlink(name, linkPath.c_str()) != 0) {
        error = "cannot create link " + linkPath + ": " + std::strerror(errno);
        close(master);
        return nullptr;
    }
    return std::make_unique<PtyTransport>(master, name, linkPath);
}

}  // namespace dalvex::sim
