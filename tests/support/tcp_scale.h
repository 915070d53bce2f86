// Fake scales on TCP ports of 127.0.0.1, for the Ethernet link.
//
// TcpScale listens on a port, accepts one connection at a time (a newer one replaces the
// older) and lets the test play the scale: send bytes or stream a frame, read what the
// library wrote (or answer it from a handler), hang up, stop listening and listen again on
// the same port. A thread of its own accepts and receives; everything else runs on the
// calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dalvex::testing {

class TcpScale {
  public:
    using Handler = std::function<void(const std::string& bytes, TcpScale& scale)>;

    // A scale on a free port that a slot's parameter file can hold (four digits, below
    // 10000), for tests that configure an Ethernet slot.
    static std::unique_ptr<TcpScale> OnStorablePort();

    // Listens on `port` of 127.0.0.1; 0 picks a free port.
    explicit TcpScale(uint16_t port = 0);
    ~TcpScale();
    TcpScale(const TcpScale&) = delete;
    TcpScale& operator=(const TcpScale&) = delete;

    uint16_t Port() const { return port_; }

    // Connections accepted so far, and a wait until `count` have been.
    int Connections() const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout);
    bool Connected() const;

    // Writes to the current connection; false when there is none. What the connection
    // cannot take within 100 ms is dropped, as a scale does not wait for its reader.
    bool Send(const std::string& bytes);

    // Takes up to `count` bytes of what the library wrote, waiting up to `timeout` for them.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout);
    // Called on the scale's thread with each chunk the library writes; may Send a reply.
    void OnReceive(Handler handler);

    // Sends `bytes` every `interval` from a thread of its own until StopStreaming().
    void StartStreaming(std::string bytes, std::chrono::milliseconds interval);
    void StopStreaming();

    // Closes the current connection: the library sees the scale hang up.
    void HangUp();
    // Closes the connection and stops listening: connection attempts are refused.
    void Stop();
    // Listens again on the same port.
    void Start();

  private:
    void Listen();
    void Serve();
    void Wake();
    void CloseClientLocked();

    uint16_t port_;
    int wake_ = -1;  // eventfd: the serving thread looks at the descriptors again

    mutable std::mutex mutex_;  // guards everything below and every use of the descriptors
    std::condition_variable changed_;
    int listener_ = -1;
    int client_ = -1;
    uint64_t generation_ = 0;  // changes whenever a descriptor is closed or replaced
    int connections_ = 0;
    bool quit_ = false;
    std::string received_;
    Handler handler_;

    std::thread server_;
    std::thread streamer_;
    std::atomic<bool> streaming_{false};
};

// A port of 127.0.0.1 on which a connection attempt gets no answer: its listener's queue of
// pending connections is full, so the system drops further connection requests unanswered.
class UnansweredPort {
  public:
    // `port` 0 picks a free port.
    explicit UnansweredPort(uint16_t port = 0);
    ~UnansweredPort();
    // One on a free port that a slot's parameter file can hold (four digits).
    static std::unique_ptr<UnansweredPort> OnStorablePort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    uint16_t Port() const { return port_; }
    // False when the system answered every attempt anyway; a test then cannot use the port.
    bool Ready() const { return ready_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

}  // namespace dalvex::testing
