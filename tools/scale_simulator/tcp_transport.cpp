// The TCP transport: a listener on the loopback address that serves one client at a time,
// as an indicator with an Ethernet port does. Further clients wait in the listen queue until
// the current one disconnects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scale_simulator/transport.h"

namespace dalvex::sim {
namespace {

// Owns the listener and at most one client; `client_` is -1 while nobody is connected. That one
// field decides which descriptor is waited on and whether OnReadable accepts or reads.
class TcpTransport final : public Transport {
  public:
    TcpTransport(int listener, int port) : listener_(listener), port_(port) {}

    ~TcpTransport() override {
        DropClient();
        close(listener_);
    }

    std::string Describe() const override { return "127.0.0.1:" + std::to_string(port_); }

    void Refresh() override {}

    int WaitFd() const override { return client_ >= 0 ? client_ : listener_; }

    std::string OnReadable() override {
        if (client_ < 0) {
            // This call only accepts; the client's bytes are read by a later one. A failed accept
            // leaves `client_` at -1, so the listener is waited on again.
            client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client_ >= 0) {
                const int one = 1;
                // Small frames go out at once instead of waiting to be merged with later ones.
                setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // The descriptor number may be reused, so this counter is what tells a new client
                // from the last one.
                ++session_;
            }
            return {};
        }
        char chunk[512];
        const ssize_t n = recv(client_, chunk, sizeof chunk, 0);
        if (n > 0) return std::string(chunk, static_cast<std::size_t>(n));
        // 0 means the client closed. EAGAIN and EINTR are passing conditions and keep the
        // connection.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) DropClient();
        return {};
    }

    bool HasPeer() const override { return client_ >= 0; }
    uint64_t Session() const override { return session_; }

    void Send(std::string_view bytes) override {
        while (client_ >= 0 && !bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the process. A partial send goes round the loop with the remainder.
            const ssize_t n =
                send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EAGAIN: the client does not read; the rest is lost. Anything else: gone.
                if (n < 0 && errno != EAGAIN) DropClient();
                return;
            }
        }
    }

  private:
    void DropClient() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }

    int listener_;
    int port_;
    int client_ = -1;
    uint64_t session_ = 0;
};

}  // namespace

std::unique_ptr<Transport> OpenTcpTransport(int port, std::string& error) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int one = 1;
    // Lets a restarted simulator bind the same port while old connections are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    // getsockname comes after bind and overwrites `address` with the real port, which matters when
    // 0 was requested.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The message is built before close, which may change errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(listener);
        return nullptr;
    }
    return std::make_unique<TcpTransport>(listener, ntohs(address.sin_port));
}

}  // namespace dalvex::sim
