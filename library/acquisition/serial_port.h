// A serial port as a Link, and the COM port naming of the library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/line_settings.h"
#include "acquisition/link.h"

namespace dalvex {

// Read time-outs of every serial port: a read of N bytes ends after
// kReadTotalConstantMs + N * kReadTotalMultiplierMs milliseconds at most.
inline constexpr int kReadTotalConstantMs = 300;
inline constexpr int kReadTotalMultiplierMs = 1;
// Writes are bounded the same way: a write of N bytes the driver cannot take (a line held
// back) ends after kWriteTotalConstantMs + N * kWriteTotalMultiplierMs milliseconds at most,
// with the bytes taken so far.
inline constexpr int kWriteTotalConstantMs = 300;
inline constexpr int kWriteTotalMultiplierMs = 1;

// Once part of a read has arrived, the read lets the line time of the missing bytes pass
// before it looks again, up to this long (and never past its time-out), instead of waking for
// every few bytes the line delivers.
inline constexpr std::chrono::milliseconds kReadLinePauseMax{20};

// The port number most recently given to AttachScale, written on entry whatever the outcome.
// With several serial slots it holds the port of whichever was attached last.
extern std::atomic<int32_t> UltimaPorta;

// The device of "COM<port>": the entry "COM<port>" of the current working directory when it
// exists (even as a dangling symlink, which then fails to open), else /dev/ttyS<port-1>.
std::string ComPortPath(int32_t port);

// Ownership: the handle table (or whoever opened it) owns the port through a shared_ptr;
// every Read and Write holds its own reference for the duration of the call, so the
// descriptor is closed only once no call uses it any longer and can never be reused under a
// running read. Close() wakes running calls through an eventfd and releases the exclusive
// lock at once, so the same device can be opened again right away.
class SerialPort final : public Link {
public:
    // Opens `path` for exclusive use and applies `settings`. Returns 0 and sets `port`, or
    // returns a negative AttachScale code (-2 missing, -3 not a serial port, -4 too many
    // files, -5 access denied or held elsewhere, -6 settings refused, other negated Windows
    // errors).
    static int32_t Open(const std::string& path, const LineSettings& settings,
                        std::shared_ptr<SerialPort>& port);

    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;
    void Close() override;
    bool LineSpeed(int32_t& baud) override;
    bool ChangeLine(const LineSettings& settings) override;

private:
    SerialPort(int fd, int wake, std::chrono::nanoseconds characterTime)
        : fd_(fd), wake_(wake), characterTime_(characterTime.count()) {}

    // Waits up to `pause` for Close(); true when it came.
    bool PauseUnlessClosed(std::chrono::nanoseconds pause) const;

    const int fd_;    // the device, non-blocking
    const int wake_;  // eventfd, readable once Close() has run
    // Nanoseconds of one character at the line's current settings (ChangeLine updates it).
    std::atomic<std::chrono::nanoseconds::rep> characterTime_;
    std::atomic<bool> closed_{false};
};

}  // namespace dalvex
