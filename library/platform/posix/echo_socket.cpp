// PingHost on an ICMP socket: a datagram ping socket where the system permits it, else a raw
// socket.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "acquisition/echo.h"

namespace dalvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kEchoDataSize = 64;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReplyType = 0;
// The slice in which a wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopSlice{20};

// Identifiers and sequence numbers of our requests, distinct across the threads of a process.
std::atomic<uint16_t> g_sequence{0};

// Closes the descriptor on every path out of PingHost.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool Unsupported(int error) {
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT ||
           error == EPFNOSUPPORT;
}

// The first IPv4 address of `host`, or false.
bool Resolve(const char* host, in_addr& address) {
    if (host == nullptr || *host == '\0') return false;
    const std::string_view name(host);
    // Digits and points only: a dotted address or nothing (never a name to look up).
    if (name.find_first_not_of("0123456789.") == std::string_view::npos) {
        return inet_pton(AF_INET, host, &address) == 1;
    }
    if (ReservedInvalidName(name)) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

uint16_t Checksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Whether `packet` (ICMP header first) is the reply to our request.
bool IsOurReply(const uint8_t* packet, std::size_t size, uint16_t identifier, bool checkIdentifier,
                uint16_t sequence) {
    if (size < kIcmpHeaderSize) return false;
    if (packet[0] != kEchoReplyType || packet[1] != 0) return false;
    const auto id = static_cast<uint16_t>(packet[4] << 8 | packet[5]);
    const auto seq = static_cast<uint16_t>(packet[6] << 8 | packet[7]);
    return seq == sequence && (!checkIdentifier || id == identifier);
}

}  // namespace

int PingHost(const char* host, std::chrono::milliseconds replyTimeout,
             const std::atomic<bool>* stop) {
    // "Loading the library" and "creating the handle" are one step here: open a socket.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int datagramError = fd < 0 ? errno : 0;
    bool raw = false;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = fd >= 0;
    }
    const int rawError = fd < 0 ? errno : 0;
    const Descriptor socketFd(fd);
    if (fd < 0 && Unsupported(datagramError) && Unsupported(rawError)) return kEchoLibraryMissing;

    in_addr target{};
    if (!Resolve(host, target)) return kEchoUnresolved;
    if (fd < 0) return kEchoHandleFailed;

    const uint16_t sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
    // A raw socket sees every echo reply of the machine: the identifier tells ours. A
    // datagram socket's identifier is its port, set and matched by the system.
    const auto identifier = static_cast<uint16_t>((getpid() * 31 + sequence) & 0xFFFF);
    uint8_t request[kIcmpHeaderSize + kEchoDataSize] = {};
    request[0] = kEchoRequest;
    request[4] = static_cast<uint8_t>(identifier >> 8);
    request[5] = static_cast<uint8_t>(identifier);
    request[6] = static_cast<uint8_t>(sequence >> 8);
    request[7] = static_cast<uint8_t>(sequence);
    std::memset(request + kIcmpHeaderSize, 0xAA, kEchoDataSize - 1);
    const uint16_t sum = Checksum(request, sizeof request);
    request[2] = static_cast<uint8_t>(sum >> 8);
    request[3] = static_cast<uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    if (sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(sizeof request)) {
        return kEchoNoReply;
    }

    // IP header (up to 60 bytes), ICMP header and our data, with room to spare.
    uint8_t reply[256];
    const auto deadline = SteadyClock::now() + replyTimeout;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) return kEchoNoReply;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return kEchoNoReply;
        if (stop != nullptr) left = std::min(left, kStopSlice);
        pollfd ready{fd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) return kEchoNoReply;
        if (n <= 0) continue;

        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = recvfrom(fd, reply, sizeof reply, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return kEchoNoReply;  // e.g. an ICMP error queued on a datagram socket
        }
        const uint8_t* packet = reply;
        std::size_t packetSize = static_cast<std::size_t>(size);
        if (raw) {
            // A raw socket hands out the IP header too, and also our own request when the
            // target is this machine.
            if (packetSize < 20) continue;
            const std::size_t headerSize = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
            if (headerSize < 20 || packetSize < headerSize) continue;
            if (from.sin_addr.s_addr != target.s_addr) continue;
            packet += headerSize;
            packetSize -= headerSize;
        }
        if (IsOurReply(packet, packetSize, identifier, raw, sequence)) return kEchoReplied;
    }
}

}  // namespace dalvex
