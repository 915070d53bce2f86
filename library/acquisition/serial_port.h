// A serial port as a Link, and the COM port naming of the library.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/byte_trace.h"
#include "acquisition/line_settings.h"
#include "acquisition/link.h"
#include "common/thread_annotations.h"
#include "dalvex/Dalvex.h"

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
extern std::atomic<int32_t> g_lastAttachedPort;

// The device of "COM<port>": the entry "COM<port>" of the current working directory when it
// exists (even as a dangling symlink, which then fails to open), else /dev/ttyS<port-1>.
std::string ComPortPath(int32_t port);

// Opens the device at `path` (a "COMn" entry or a device path) for exclusive use with
// `settings` and enters it in the handle table: AttachScale without the port number. Returns 0
// and sets `*handle`, or a negative AttachScale code with `*handle` holding
// INVALID_HANDLE_VALUE; the earlier port of `*handle` is closed first.
int32_t AttachSerialPath(HANDLE* handle, const std::string& path, const LineSettings& settings);

// Why the calling thread's latest AttachScale / AttachSerialPath failed, in words for the user
// (see port_diagnosis.h); empty after a success or when there is nothing to add.
std::string LastAttachFailureCause();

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
    // On failure `cause` says why in the user's words (may be empty).
    static int32_t Open(const std::string& path, const LineSettings& settings,
                        std::shared_ptr<SerialPort>& port, std::string& cause);

    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;
    void Close() override;
    bool LineSpeed(int32_t& baud) override;
    bool ChangeLine(const LineSettings& settings) override;
    bool DeviceGone() const override { return gone_.load(std::memory_order_acquire); }
    std::string Where() const override { return entry_; }
    TraceTap* Trace() override { return &trace_; }

  private:
    SerialPort(int fd, int wake, std::chrono::nanoseconds characterTime, std::string entry,
               dev_t device, ino_t inode)
        : fd_(fd),
          wake_(wake),
          characterTime_(characterTime.count()),
          entry_(std::move(entry)),
          device_(device),
          inode_(inode) {}

    // Holds the descriptor open for one call: the device is closed only once no call uses it.
    class Use;

    // Waits up to `pause` for Close() or the device going; true when either came.
    bool PauseUnlessClosed(std::chrono::nanoseconds pause) const;
    // The device went away: later calls fail at once, running ones wake, the exclusive use is
    // released and the descriptor closed as soon as no call holds it.
    void MarkGone();
    // True when the entry the port was opened by no longer leads to the opened device (the
    // entry removed, or pointed at another device).
    bool EntryMoved() const;
    // Releases exclusive use and wakes running calls. Requires fdMutex_.
    void ReleaseLocked() REQUIRES(fdMutex_);

    mutable Mutex fdMutex_;
    int fd_ GUARDED_BY(fdMutex_);         // the device, non-blocking; -1 once closed early
    int users_ GUARDED_BY(fdMutex_) = 0;  // calls holding fd_
    const int wake_;  // eventfd, readable once Close() has run or the device went
    // Nanoseconds of one character at the line's current settings (ChangeLine updates it).
    std::atomic<std::chrono::nanoseconds::rep> characterTime_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> gone_{false};
    const std::string entry_;  // the absolute path it was opened by
    const dev_t device_;       // the opened node's device number (st_rdev)
    const ino_t inode_;        // and its inode
    TraceTap trace_;
};

}  // namespace dalvex
