#include "acquisition/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "acquisition/handle_table.h"
#include "acquisition/line_control.h"
#include "acquisition/port_attach.h"
#include "acquisition/port_diagnosis.h"
#include "acquisition/windows_errors.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

int32_t NegatedError(int error) { return -WindowsErrorFromErrno(error); }

// What a poll on the device and the wake descriptor said.
enum class Wait { kReady, kTimedOut, kClosed, kFailed };

// Errors of a read or write that mean the device is no longer there.
bool DeviceLost(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

Wait WaitFor(int fd, int wake, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0) return errno == EINTR ? Wait::kTimedOut : Wait::kFailed;
    if (fds[1].revents != 0) return Wait::kClosed;
    if (n == 0) return Wait::kTimedOut;
    if (fds[0].revents & POLLNVAL) return Wait::kFailed;
    return Wait::kReady;  // readable, writable, or an error that the next call reports
}

}  // namespace

std::string ComPortPath(int32_t port) {
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", port);
    struct stat entry;
    if (lstat(name, &entry) == 0) return name;
    std::snprintf(name, sizeof name, "/dev/ttyS%lld", static_cast<long long>(port) - 1);
    return name;
}

class SerialPort::Use {
  public:
    explicit Use(SerialPort& port) : port_(port) {
        MutexLock lock(port_.fdMutex_);
        if (port_.fd_ < 0 || port_.closed_.load() || port_.gone_.load()) return;
        ++port_.users_;
        fd_ = port_.fd_;
    }
    ~Use() {
        if (fd_ < 0) return;
        MutexLock lock(port_.fdMutex_);
        if (--port_.users_ == 0 && port_.gone_.load() && port_.fd_ >= 0) {
            close(port_.fd_);
            port_.fd_ = -1;
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // The descriptor for this call; -1 when the port is closed or gone.
    int fd() const { return fd_; }

  private:
    SerialPort& port_;
    int fd_ = -1;
};

int32_t SerialPort::Open(const std::string& path, const LineSettings& settings,
                         std::shared_ptr<SerialPort>& port, std::string& cause) {
    cause.clear();
    const auto failed = [&](int error) {
        cause = OpenFailureCause(path, error);
        return NegatedError(error);
    };
    // Look before opening: a FIFO, a regular file or a directory behind the name is never
    // opened, so no byte can reach anything but a terminal.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISCHR(info.st_mode)) {
        cause = DescribePortEntry(path) + " não é uma porta serial";
        return DALVEX_ATTACH_INVALID_PORT;
    }

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // Another user's exclusive open (TIOCEXCL) refuses with EBUSY.
        if (error == EBUSY) {
            cause = InUseCause(path, info.st_dev, info.st_ino);
            return NegatedError(error);
        }
        return failed(error);
    }
    const auto fail = [fd](int32_t code) {
        close(fd);
        return code;
    };
    if (fstat(fd, &info) != 0) return fail(failed(errno));
    if (!S_ISCHR(info.st_mode)) return fail(DALVEX_ATTACH_INVALID_PORT);
    if (!isatty(fd)) {
        // Not a terminal at all, or a terminal device without hardware behind it.
        const int error = errno;
        if (error == ENOTTY || error == EINVAL) {
            cause = DescribePortEntry(path) + " não é uma porta serial";
            return fail(DALVEX_ATTACH_INVALID_PORT);
        }
        return fail(failed(error));
    }
    // Exclusive use. TIOCEXCL refuses further opens by other users; the flock also refuses
    // them for root and within this process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(failed(errno));
        cause = InUseCause(path, info.st_dev, info.st_ino);
        return fail(DALVEX_ATTACH_ACCESS_DENIED);
    }
    if (ioctl(fd, TIOCEXCL) != 0) return fail(failed(errno));

    if (!ValidLineSettings(settings) || !ConfigureLine(fd, settings)) {
        return fail(DALVEX_ATTACH_SETTINGS_FAILED);
    }

    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(failed(errno));
    port.reset(new SerialPort(fd, wake, CharacterTime(settings), AbsoluteEntryPath(path),
                              info.st_rdev, info.st_ino));
    return 0;
}

SerialPort::~SerialPort() {
    {
        MutexLock lock(fdMutex_);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    close(wake_);
}

void SerialPort::ReleaseLocked() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
    if (fd_ < 0) return;
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
}

void SerialPort::Close() {
    if (closed_.exchange(true)) return;
    // A call still inside poll() keeps the descriptor open until it leaves; release the
    // exclusive use now so that the device can be opened again at once.
    MutexLock lock(fdMutex_);
    ReleaseLocked();
}

void SerialPort::MarkGone() {
    if (gone_.exchange(true, std::memory_order_acq_rel)) return;
    MutexLock lock(fdMutex_);
    ReleaseLocked();
    if (users_ == 0 && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool SerialPort::EntryMoved() const {
    struct stat info;
    if (stat(entry_.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return info.st_rdev != device_ || info.st_ino != inode_;
}

bool SerialPort::PauseUnlessClosed(std::chrono::nanoseconds pause) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((pause - seconds).count())};
    pollfd wake{wake_, POLLIN, 0};
    return ppoll(&wake, 1, &timeout, nullptr) > 0;
}

// Reads what is there; when the line has more to deliver, lets the missing bytes' line time
// pass (PauseUnlessClosed) and reads again; when it has nothing, polls the device until bytes
// come or the time-out ends. So a read of a streaming line costs one pause and one read() per
// stretch of bytes, not a poll() and two read()s for every few bytes.
//
// A device that goes away shows as a read failing with EIO, ENXIO or ENODEV, or as a hang-up
// (poll() says ready, read() has nothing); a silent line only as time-outs, after which the
// entry is checked to still lead to the opened device.
bool SerialPort::ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    const Use use(*this);
    const int fd = use.fd();
    if (fd < 0) return false;
    while (got < count) {
        const ssize_t n = read(fd, buffer + got, count - got);
        if (n > 0) {
            trace_.Read(buffer + got, static_cast<uint32_t>(n));
            got += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (DeviceLost(errno)) MarkGone();
            return false;
        }
        // Nothing more has arrived (a hang-up is found by the next Read).
        break;
    }
    return true;
}

bool SerialPort::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    const Use use(*this);
    const int fd = use.fd();
    if (fd < 0) return false;
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(kReadTotalConstantMs) +
        std::chrono::milliseconds(static_cast<int64_t>(count) * kReadTotalMultiplierMs);
    bool polledReady = false;
    while (got < count) {
        const ssize_t n = read(fd, buffer + got, count - got);
        if (n > 0) {
            // Traced as the bytes come off the line, so that the trace has their time of
            // arrival rather than the end of the read.
            trace_.Read(buffer + got, static_cast<uint32_t>(n));
            got += static_cast<uint32_t>(n);
            polledReady = false;
            if (got == count) break;
            const auto left = deadline - SteadyClock::now();
            if (left <= std::chrono::nanoseconds::zero()) break;
            const std::chrono::nanoseconds character(characterTime_.load());
            const auto pause =
                std::min({character * (count - got), std::chrono::nanoseconds(kReadLinePauseMax),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(left)});
            if (PauseUnlessClosed(pause)) return false;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (DeviceLost(errno)) MarkGone();
            return false;
        }
        // A hang-up with nothing to read wakes poll() at once forever: read() then reports
        // nothing right after poll() said the line was ready.
        if (n == 0 && polledReady) {
            MarkGone();
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;
        switch (WaitFor(fd, wake_, POLLIN, static_cast<int>(left.count()))) {
            case Wait::kClosed:
            case Wait::kFailed:
                return false;
            case Wait::kReady:
                polledReady = true;
                break;
            case Wait::kTimedOut:
                polledReady = false;
                break;
        }
    }
    if (got == 0 && !closed_.load() && EntryMoved()) {
        MarkGone();
        return false;
    }
    return !closed_.load() && !gone_.load();
}

bool SerialPort::Write(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    written = 0;
    const TracedTransfer traced(trace_, TraceDirection::kWrite, buffer, written);
    const Use use(*this);
    const int fd = use.fd();
    if (fd < 0) return false;
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(kWriteTotalConstantMs) +
        std::chrono::milliseconds(static_cast<int64_t>(count) * kWriteTotalMultiplierMs);
    while (written < count) {
        if (closed_.load()) return false;
        const ssize_t n = write(fd, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (DeviceLost(errno)) MarkGone();
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;  // time-out: what was taken so far
        const Wait wait = WaitFor(fd, wake_, POLLOUT, static_cast<int>(left.count()));
        if (wait == Wait::kClosed || wait == Wait::kFailed) return false;
    }
    return !closed_.load() && !gone_.load();
}

bool SerialPort::LineSpeed(int32_t& baud) {
    const Use use(*this);
    if (use.fd() < 0) return false;
    return ReadLineSpeed(use.fd(), baud);
}

bool SerialPort::ChangeLine(const LineSettings& settings) {
    // The descriptor stays open while the call holds it (a Close() meanwhile only marks it
    // closed), so the ioctls below can never reach a descriptor reused by another open.
    const Use use(*this);
    const int fd = use.fd();
    if (fd < 0 || !ValidLineSettings(settings)) return false;
    if (!ConfigureLine(fd, settings)) return false;
    characterTime_.store(CharacterTime(settings).count());
    // Bytes that arrived at the old speed are not kept, as a fresh open would not have them.
    DiscardInput(fd);
    return !closed_.load();
}

int32_t AttachSerialPath(HANDLE* handle, const std::string& path, const LineSettings& settings) {
    SetAttachCause({});
    if (handle == nullptr) return DALVEX_ATTACH_INVALID_INPUT;
    CloseLink(*handle);  // re-attaching through the same variable replaces the earlier port
    *handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<SerialPort> opened;
    std::string cause;
    const int32_t result = SerialPort::Open(path, settings, opened, cause);
    SetAttachCause(cause);
    if (result != 0) return result;
    *handle = RegisterLink(std::move(opened));
    return 0;
}

int32_t AttachComPort(HANDLE* handle, int32_t port, const LineSettings& settings) {
    const std::string path = ComPortPath(port);
    const int32_t result = AttachSerialPath(handle, path, settings);
    const std::string entry = "COM" + std::to_string(port);
    if (result == DALVEX_ATTACH_NO_PORT && path != entry && access(path.c_str(), F_OK) != 0) {
        // Neither the working directory's entry nor the numbered device exists.
        SetAttachCause("não há " + entry + " nem " + path);
    }
    return result;
}

}  // namespace dalvex
