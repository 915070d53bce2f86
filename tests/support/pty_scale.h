// A fake scale on a pseudo-terminal: the library opens the slave side through a "COMn" (or
// "HIDn") symlink in the current working directory; the test plays the scale on the master side.
// The slave starts in raw mode so that bytes written before the library configures the
// port arrive unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace dalvex::testing {

class PtyScale {
  public:
    // Creates the pty and the symlink "<prefix><port>" -> slave in the working directory
    // ("HID<port>" for a scale the library reads as a HID device).
    explicit PtyScale(int port, const std::string& prefix = "COM");
    ~PtyScale();
    PtyScale(const PtyScale&) = delete;
    PtyScale& operator=(const PtyScale&) = delete;

    int Port() const { return port_; }
    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }

    // Writes all bytes to the master side (to the library).
    void Send(const std::string& bytes);
    // Reads what the library wrote, until `count` bytes or the time-out.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout);

    // Sends `frame` every `interval` from a thread of its own until StopStreaming().
    void StartStreaming(std::string frame, std::chrono::milliseconds interval);
    void StopStreaming();

    // Answers requests from a thread of its own until StopStreaming(): every byte the library
    // writes is appended to a pending buffer and `answer` is called with it; it removes what
    // it has consumed and returns the bytes to send back (possibly none).
    void StartAnswering(std::function<std::string(std::string& pending)> answer);

    // The speed in bit/s the library's side of the line is set to (0 when it cannot be read).
    int32_t LineSpeed() const;

    // Closes both sides: the port is gone, reads on it fail.
    void Unplug();

  private:
    int port_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkName_;
    std::thread streamer_;
    std::atomic<bool> streaming_{false};
};

}  // namespace dalvex::testing
