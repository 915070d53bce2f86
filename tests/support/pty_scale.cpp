/*
 * Creates a pseudo-terminal, links its slave side under a port name and moves bytes through the
 * master side. At most one background thread runs at a time, either repeating a frame or answering
 * requests, and it uses the same Send and Receive as the test. The descriptors have no lock, so
 * that thread is joined before they are closed.
 */
#include "support/pty_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "acquisition/line_control.h"

namespace dalvex::testing {

PtyScale::PtyScale(int port, const std::string& prefix)
    : port_(port), linkName_(prefix + std::to_string(port)) {
    char name[256] = {};
    // The slave stays open here too, so the master does not start failing with EIO whenever the
    // library closes its own side.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Without close-on-exec, a child process started by a test would inherit the pty and keep it
    // open after Unplug.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Non-blocking, so that a scale streaming to a port nobody reads cannot hang the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    slavePath_ = name;
    // A link left by an earlier run would make symlink fail with EEXIST.
    unlink(linkName_.c_str());
    if (symlink(slavePath_.c_str(), linkName_.c_str()) != 0) {
        throw std::runtime_error("symlink failed");
    }
}

PtyScale::~PtyScale() {
    StopStreaming();
    Unplug();
    unlink(linkName_.c_str());
}

void PtyScale::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && master_ >= 0) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The line's buffer is full: wait a little for the reader, then drop the rest.
            pollfd fd{master_, POLLOUT, 0};
            // The 100 ms apply to each wait, not to the whole call, so a slow reader that keeps
            // draining still gets everything.
            if (poll(&fd, 1, 100) <= 0) return;
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

std::string PtyScale::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count && master_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{master_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which ends the loop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        // Never takes more than was asked: for a count of 300, a first read of 256 leaves at most
        // 44 for the next, and later bytes stay in the line.
        const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - received.size()));
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

void PtyScale::StartStreaming(std::string frame, std::chrono::milliseconds interval) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    StopStreaming();
    streaming_ = true;
    streamer_ = std::thread([this, frame = std::move(frame), interval] {
        while (streaming_) {
            Send(frame);
            std::this_thread::sleep_for(interval);
        }
    });
}

void PtyScale::StartAnswering(std::function<std::string(std::string& pending)> answer) {
    StopStreaming();
    streaming_ = true;
    streamer_ = std::thread([this, answer = std::move(answer)] {
        std::string pending;
        while (streaming_) {
            // Returns early only with 64 bytes, so a 5-byte request reaches the handler when the
            // 20 ms are over. The short wait also lets the loop notice a stop soon.
            pending += Receive(64, std::chrono::milliseconds(20));
            if (pending.empty()) continue;
            // Runs again on each round while bytes are pending, even if none are new, so an
            // incomplete request is seen repeatedly until it is consumed.
            const std::string reply = answer(pending);
            if (!reply.empty()) Send(reply);
        }
    });
}

// May block for one streaming interval, as the thread sleeps it out before checking the flag. Must
// not be called from the answer handler, since a thread cannot join itself.
void PtyScale::StopStreaming() {
    streaming_ = false;
    if (streamer_.joinable()) streamer_.join();
}

void PtyScale::Unplug() {
    StopStreaming();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    // The -1 makes a second call, such as the destructor's, skip the closes, and makes later Send
    // and Receive calls return at once.
    master_ = slave_ = -1;
}

int32_t PtyScale::LineSpeed() const {
    // On the master side of a pty the terminal calls reach the slave's settings.
    int32_t baud = 0;
    return master_ >= 0 && ReadLineSpeed(master_, baud) ? baud : 0;
}

}  // namespace dalvex::testing
