// The TCP link of an Ethernet slot: a client connection to the scale's stored address and
// port, offered to the decoders as a Link (reads and writes of bytes, as on a serial line).
//
// Threads and ownership
//  - Each SocketLink owns a Boost.Asio io_context and one thread of its own that runs it (kept
//    in Io, out of this header). The socket, the connect deadline timer, the receive chunk
//    and the attempt numbers live on that thread only: callers never touch them, they post
//    the operation (start a connection, close, send) to the thread and wait until it has
//    run. The event effects (OnConnected, OnDisconnected, OnError, OnReceived) run on that thread
//    too, so a slot connects and receives whether or not its client dispatches messages.
//  - connectionState_ and socketError_ are atomics, read by any thread without a lock. socketError_
//    is stored before connectionState_ becomes 2 (release), and read after 2 has been seen.
//  - Recebido and Consumido are guarded by bufferMutex_, held only for an append or a copy.
//  - Waits (the outcome of a connection attempt, the pause of an empty read) sleep on wake_
//    under waitMutex_; every event, every arrival of data and RequestStop() wake them.
//  - The destructor stops the io thread and joins it; every descriptor goes with it. No
//    other thread may be inside a call of the object by then (its owner, the reader,
//    destroys it after its own thread has ended).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/byte_trace.h"
#include "acquisition/link.h"
#include "common/thread_annotations.h"

namespace dalvex {

// connectionState_ values.
inline constexpr int32_t kNotConnected = 0;  // also: an attempt is in progress
inline constexpr int32_t kConnected = 1;
inline constexpr int32_t kConnectionFailed = 2;

// Windows Sockets error numbers the link reports most often.
inline constexpr int32_t kWsaConnectionAborted = 10053;
inline constexpr int32_t kWsaConnectionReset = 10054;
inline constexpr int32_t kWsaAddressNotAvailable = 10049;
inline constexpr int32_t kWsaTimedOut = 10060;
inline constexpr int32_t kWsaConnectionRefused = 10061;

// A connection attempt that gets no answer ends as "timed out" after this long.
inline constexpr std::chrono::milliseconds kConnectTimeLimit{21000};
// A read with nothing waiting returns 0 bytes after this pause, or earlier with the bytes that
// arrive during it.
inline constexpr std::chrono::milliseconds kEmptyReadPause{300};
// While Recebido holds this many bytes or more, arriving data is read and discarded.
inline constexpr std::size_t kReceiveLimit = 2000;
// The most one arrival appends at once, so Recebido never exceeds
// kReceiveLimit - 1 + kReceiveChunk bytes.
inline constexpr std::size_t kReceiveChunk = 1024;

// The Windows Sockets error number for an errno value (an unknown value gives 10022,
// invalid argument).
int32_t WinsockErrorFromErrno(int error);

// The dotted address of a stored EnderecoIP: the groups of three digits at positions 1, 5, 9
// and 13 (counted from 1) without their leading zeros, so "192.168.001.010" gives
// "192.168.1.10". Empty when a group is missing, holds anything but digits or exceeds 255.
std::optional<std::string> NormaliseAddress(std::string_view stored);

class SocketLink final : public Link {
  public:
    // Called by waits on the waiting thread, about every millisecond while a connection
    // attempt is pending and once before the pause of an empty read: the place where a
    // client's pending window messages are dispatched.
    using Pump = std::function<void()>;

    struct Options {
        std::chrono::milliseconds connectTimeLimit = kConnectTimeLimit;
        Pump pump;
    };

    // `storedAddress` is EnderecoIP as stored (15 characters), `port` is PortaTCP. Starts
    // the io thread; does not connect.
    SocketLink(std::string storedAddress, int32_t port, Options options);
    SocketLink(std::string storedAddress, int32_t port)
        : SocketLink(std::move(storedAddress), port, Options{}) {}
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    // Closes any connection, connects to the normalised address and waits for the outcome.
    // On failure reports "Ocorreu o erro N durante a conexão." through the error hook
    // (acquisition/hooks.h) (N a Windows Sockets
    // error number: 10061 refused, 10060 no answer within the time limit, 10049 for a stored
    // address or port that cannot be connected to) and returns false. After RequestStop()
    // it returns false at once, without a message.
    bool Connect();

    // The receive side of the slot (RecebeSocket). Reconnects first when not connected and
    // fails when that fails. Hands out at once up to `count` bytes already received; with
    // none waiting, pauses up to 300 ms and hands out what arrives meanwhile as soon as it
    // arrives, or returns true with 0 bytes at the end of the pause. False once a stop has
    // been requested, also when the request comes during the pause.
    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) override;

    // The send side (EnviaSocket). Reconnects first when not connected and fails when that
    // fails. Hands the bytes to the socket without waiting and reports in `written` how many
    // it took (0 when its buffer is full); a send error is reported as an error event (the
    // next call reconnects), not by the result. Never raises SIGPIPE.
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;

    // Disconnect: requests the stop and closes the connection at once (connectionState_ 0 if
    // it was open). Every later call fails; nothing reconnects. Idempotent.
    void Close() override;
    TraceTap* Trace() override { return &trace_; }

    // From now on Read, Write and Connect return false at once and nothing
    // reconnects; a wait in progress (connection outcome, empty-read pause) ends at once.
    void RequestStop();
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

    // For the reader's reachability check: closes the connection and sets connectionState_ to
    // 0, so that the next Read or Write reconnects.
    void DropConnection();

    // The normalised address (what the reachability check pings), or the stored text as it
    // is when it does not normalise.
    std::string Address() const;
    int32_t Port() const { return port_; }

    int32_t ConnectionState() const { return connectionState_.load(std::memory_order_acquire); }
    int32_t LastSocketError() const { return socketError_.load(std::memory_order_acquire); }
    // The bytes Recebido holds now, consumed or not.
    std::size_t BufferedBytes() const;
    // Bytes that arrived while Recebido was full and were dropped, since creation.
    uint64_t DiscardedBytes() const { return discarded_.load(std::memory_order_relaxed); }

  private:
    struct Io;

    // Runs `operation` on the io thread and waits until it has run.
    template <typename Operation>
    auto OnIoThread(Operation operation) -> decltype(operation());

    // io thread only. Handlers carry the generation they were started in; a close starts a
    // new generation, so the handlers of a closed socket do nothing.
    uint64_t StartAttempt();
    void OnConnected(uint64_t generation, int32_t error);
    void OnDeadline(uint64_t generation);
    void ReceiveNext(uint64_t generation);
    // `error` 0: `size` bytes arrived; kPeerClosed: the scale closed the connection.
    void OnReceived(uint64_t generation, int32_t error, std::size_t size);
    // Closes the socket if open (running OnDisconnected); an attempt still pending ends with
    // kWsaConnectionAborted.
    void CloseSocket();
    // Closes the socket without any event effect.
    void DiscardSocket();
    // Publishes the outcome of the current attempt (0 connected) to Connect.
    void EndAttempt(int32_t error);
    // The event effects.
    void OnConnected();
    void OnDisconnected();
    void OnError(int32_t& error);
    void OnReceived(const uint8_t* data, std::size_t size);

    // Wakes every wait after a state change.
    void WakeWaiters() EXCLUDES(waitMutex_);
    // Hands out up to `count` received bytes not yet consumed; 0 when there are none.
    uint32_t TakeReceived(uint8_t* buffer, uint32_t count) EXCLUDES(bufferMutex_);

    const std::string stored_;
    const int32_t port_;
    const Options options_;

    std::atomic<int32_t> connectionState_{kNotConnected};
    std::atomic<int32_t> socketError_{0};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> discarded_{0};
    // Counts the arrivals of data, so that an empty read's pause can end at the next one.
    std::atomic<uint64_t> arrivals_{0};

    mutable Mutex bufferMutex_;
    std::string Recebido GUARDED_BY(bufferMutex_);
    std::size_t Consumido GUARDED_BY(bufferMutex_) = 0;

    // The outcome of connection attempts: the number of the latest attempt that has ended
    // and its error (0 connected).
    Mutex waitMutex_;
    ConditionVariable wake_;
    uint64_t endedAttempt_ GUARDED_BY(waitMutex_) = 0;
    int32_t attemptError_ GUARDED_BY(waitMutex_) = 0;

    TraceTap trace_;
    std::unique_ptr<Io> io_;
};

}  // namespace dalvex
