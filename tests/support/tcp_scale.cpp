/*
 * Plays a scale that listens on the loopback address and serves one client at a time. A server
 * thread waits in poll for a wake-up, a new connection or client data, collects what arrives and
 * runs the handler. Other threads change the sockets under the mutex, raise generation_ so that a
 * stale poll result is discarded, and wake the server through an eventfd. UnansweredPort needs no
 * thread: it keeps the queue of its listener full so that further connection attempts get no
 * answer.
 */
#include "support/tcp_scale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace dalvex::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A listening socket on 127.0.0.1:`port` (0: any free port); stores the port it got.
int OpenListener(uint16_t& port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    // Lets Start bind the same port again while connections of the former listener are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // For port 0 this is the number the system chose. TcpScale keeps it in port_, so a later
    // Listen binds the same port again.
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TcpScale::TcpScale(uint16_t port) : port_(port) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error("eventfd failed");
    try {
        Listen();
    } catch (...) {
        close(wake_);  // the destructor does not run for a scale that never started
        throw;
    }
    // Started last, because Serve needs both the eventfd and the listener.
    server_ = std::thread([this] { Serve(); });
}

TcpScale::~TcpScale() {
    StopStreaming();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    // quit_ is set before the wake-up, so that Serve finds it when poll returns; poll has no
    // time-out and would otherwise sleep on.
    Wake();
    server_.join();
    CloseClientLocked();
    if (listener_ >= 0) close(listener_);
    close(wake_);
}

// The first of the ports a slot's parameter file can hold (four digits) on which `make`
// succeeds (it throws std::runtime_error for a port in use).
template <typename Make>
auto OnFreeStorablePort(Make make) -> decltype(make(uint16_t{})) {
    // Start at a place that depends on the process, so that tests running side by side
    // rarely try the same ports.
    const int first = 2000 + static_cast<int>(getpid() % 7000);
    for (int i = 0; i < 7000; ++i) {
        // Goes through 2000 to 8999 once, starting at first. For process 12345, first is 7345; i =
        // 1654 gives 8999 and i = 1655 wraps round to 2000.
        const auto port = static_cast<uint16_t>(2000 + (first - 2000 + i) % 7000);
        try {
            return make(port);
        } catch (const std::runtime_error&) {
            // in use: try the next one
        }
    }
    throw std::runtime_error("no free TCP port below 9000 on 127.0.0.1");
}

std::unique_ptr<TcpScale> TcpScale::OnStorablePort() {
    return OnFreeStorablePort([](uint16_t port) { return std::make_unique<TcpScale>(port); });
}

void TcpScale::Listen() {
    const int fd = OpenListener(port_, 16);
    std::lock_guard lock(mutex_);
    listener_ = fd;
    ++generation_;
}

void TcpScale::Wake() {
    const uint64_t one = 1;
    // The eventfd holds its count until Serve reads it, so a wake-up sent while Serve is outside
    // poll is not lost.
    [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
}

// The caller holds mutex_, except in the destructor, where the server thread has already been
// joined. generation_ rises even without a client, which costs Serve no more than another round.
void TcpScale::CloseClientLocked() {
    if (client_ >= 0) close(client_);
    client_ = -1;
    ++generation_;
}

void TcpScale::Serve() {
    for (;;) {
        int listener;
        int client;
        uint64_t generation;
        {
            // The descriptors are copied so that poll can wait without the mutex; holding it would
            // block Send and HangUp.
            std::lock_guard lock(mutex_);
            if (quit_) return;
            listener = listener_;
            client = client_;
            generation = generation_;
        }
        // Negative descriptors are ignored by poll().
        pollfd fds[3] = {{wake_, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents != 0) {
            // Reading sets the counter back to 0; otherwise each later poll would return at once.
            uint64_t count;
            [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
        }

        std::string chunk;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
            // A descriptor polled above may have been closed (and its number reused) since.
            if (generation != generation_) continue;
            if (listener >= 0 && (fds[1].revents & POLLIN) != 0) {
                const int accepted =
                    accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (accepted >= 0) {
                    // The new connection replaces the present one, and bytes of the old client
                    // that were not yet read are lost.
                    CloseClientLocked();
                    client_ = accepted;
                    ++connections_;
                    changed_.notify_all();
                }
            } else if (client >= 0 && fds[2].revents != 0) {
                char buffer[4096];
                // Reached on a hang-up or error as well as on data: read then gives 0 or an error,
                // and the client is closed below.
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n > 0) {
                    chunk.assign(buffer, static_cast<std::size_t>(n));
                    received_ += chunk;
                    handler = handler_;
                    changed_.notify_all();
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    CloseClientLocked();
                    changed_.notify_all();
                }
            }
        }
        // Run without the mutex, since the handler may call Send, which locks it. It is empty
        // unless this round received data.
        if (handler) handler(chunk, *this);
    }
}

int TcpScale::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool TcpScale::WaitForConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool TcpScale::Connected() const {
    std::lock_guard lock(mutex_);
    return client_ >= 0;
}

bool TcpScale::Send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (client_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a client that has gone could end the process with
        // SIGPIPE.
        const ssize_t n = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd fd{client_, POLLOUT, 0};
            if (poll(&fd, 1, 100) <= 0) break;
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::string TcpScale::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // On a time-out, whatever has arrived is returned. With 10 bytes received and a count of 4, 4
    // are taken and 6 stay for the next call.
    changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    std::string taken = received_.substr(0, count);
    received_.erase(0, taken.size());
    return taken;
}

void TcpScale::OnReceive(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TcpScale::StartStreaming(std::string bytes, std::chrono::milliseconds interval) {
    StopStreaming();
    streaming_ = true;
    streamer_ = std::thread([this, bytes = std::move(bytes), interval] {
        while (streaming_) {
            Send(bytes);
            std::this_thread::sleep_for(interval);
        }
    });
}

void TcpScale::StopStreaming() {
    streaming_ = false;
    if (streamer_.joinable()) streamer_.join();
}

void TcpScale::HangUp() {
    {
        std::lock_guard lock(mutex_);
        CloseClientLocked();
    }
    // Closing a descriptor does not end a poll already waiting on it, so Serve is woken to take up
    // the new state. The listener stays open and the client may connect again.
    Wake();
}

void TcpScale::Stop() {
    {
        std::lock_guard lock(mutex_);
        CloseClientLocked();
        if (listener_ >= 0) close(listener_);
        // With -1, poll skips the listener and the destructor does not close it a second time. New
        // connections are refused until Start.
        listener_ = -1;
    }
    Wake();
}

void TcpScale::Start() {
    Listen();
    // Serve may be waiting in a poll that does not include the new listener.
    Wake();
}

std::unique_ptr<UnansweredPort> UnansweredPort::OnStorablePort() {
    return OnFreeStorablePort([](uint16_t port) { return std::make_unique<UnansweredPort>(port); });
}

UnansweredPort::UnansweredPort(uint16_t port) : port_(port) {
    // Backlog 0 leaves room for one finished connection that nobody accepts; once it is
    // taken, the system drops further connection requests to the port without an answer.
    listener_ = OpenListener(port_, 0);
    const sockaddr_in address = Loopback(port_);
    for (int i = 0; i < 8 && !ready_; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        // Stored before connect, so that the destructor closes it whatever the outcome.
        fillers_.push_back(fd);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd done{fd, POLLOUT, 0};
        // A result of 0 means the connection is still pending after 200 ms, so the queue is full.
        // A result of 1 means this attempt was settled, and another filler is tried, up to 8 in
        // all.
        ready_ = poll(&done, 1, 200) == 0;  // still waiting for an answer
    }
}

UnansweredPort::~UnansweredPort() {
    for (const int fd : fillers_) close(fd);
    close(listener_);
}

}  // namespace dalvex::testing
