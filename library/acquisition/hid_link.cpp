// The HID link over a Linux hidraw device (hid_link.h). Also reads the pseudo-terminal that
// tests and the simulator put behind an "HIDn" entry: both are character devices, read without
// blocking and waited on with poll() beside an eventfd that Close() signals.
#include "acquisition/hid_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "acquisition/byte_trace.h"
#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "acquisition/port_diagnosis.h"
#include "acquisition/windows_errors.h"
#include "common/thread_annotations.h"

namespace dalvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A write the device does not take at once (a stand-in's full buffer) gives up after this.
constexpr std::chrono::milliseconds kWriteWait{300};

// Errors of a read or write that mean the device is no longer there.
bool DeviceLost(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

class HidLink final : public Link {
  public:
    HidLink(int fd, int wake, std::string entry, dev_t device, ino_t inode)
        : fd_(fd), wake_(wake), entry_(std::move(entry)), device_(device), inode_(inode) {}
    ~HidLink() override {
        close(fd_);
        close(wake_);
    }
    HidLink(const HidLink&) = delete;
    HidLink& operator=(const HidLink&) = delete;

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;
    void Close() override;
    bool DeviceGone() const override { return gone_.load(std::memory_order_acquire); }
    std::string Where() const override { return entry_; }
    TraceTap* Trace() override { return &trace_; }

  private:
    enum class Wait { kReady, kTimedOut, kClosed, kHungUp };

    bool Usable() const { return !closed_.load() && !gone_.load(); }
    // Takes every block that has arrived; false when the device went away.
    bool Drain() REQUIRES(mutex_);
    // Keeps the data reports of one block read from the device.
    void Take(const uint8_t* block, uint32_t length) REQUIRES(mutex_);
    void Keep(const uint8_t* report, uint32_t length) REQUIRES(mutex_);
    Wait WaitFor(short events, SteadyClock::duration timeout) const;
    void MarkGone();
    // True when the entry the link was opened by no longer leads to the opened device.
    bool EntryMoved() const;

    const int fd_;    // the device, non-blocking; open for the link's lifetime
    const int wake_;  // eventfd, readable once Close() has run or the device went
    std::atomic<bool> closed_{false};
    std::atomic<bool> gone_{false};
    const std::string entry_;
    const dev_t device_;
    const ino_t inode_;
    TraceTap trace_;

    // One read at a time; the kept report with it.
    Mutex mutex_;
    uint8_t report_[kHidReportMax] GUARDED_BY(mutex_) = {};
    uint32_t reportLength_ GUARDED_BY(mutex_) = 0;  // 0: no data report since the open
    bool fresh_ GUARDED_BY(mutex_) = false;         // not handed out yet
    // The report kept is the first since the open, and is held until `heldUntil_`.
    bool first_ GUARDED_BY(mutex_) = false;
    SteadyClock::time_point heldUntil_ GUARDED_BY(mutex_){};
};

void HidLink::Keep(const uint8_t* report, uint32_t length) {
    if (!IsHidScaleReport(report, length)) return;
    length = std::min(length, kHidReportMax);
    // The first report after the open is held back: the device may have kept it from long ago.
    first_ = reportLength_ == 0;
    if (first_) heldUntil_ = SteadyClock::now() + kHidFirstReportHold;
    std::memcpy(report_, report, length);
    reportLength_ = length;
    fresh_ = true;
}

void HidLink::Take(const uint8_t* block, uint32_t length) {
    // A stream standing in for the device may join reports; hidraw gives one per read.
    bool whole = length > kHidScaleReportLength && length % kHidScaleReportLength == 0;
    for (uint32_t at = 0; whole && at < length; at += kHidScaleReportLength) {
        whole = IsHidScaleReport(block + at, kHidScaleReportLength);
    }
    if (!whole) {
        Keep(block, length);
        return;
    }
    for (uint32_t at = 0; at < length; at += kHidScaleReportLength) {
        Keep(block + at, kHidScaleReportLength);
    }
}

bool HidLink::Drain() {
    uint8_t block[4096];
    for (;;) {
        const ssize_t n = read(fd_, block, sizeof block);
        if (n > 0) {
            trace_.Read(block, static_cast<uint32_t>(n));
            Take(block, static_cast<uint32_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        // An end of file (a stand-in whose far side closed) or a lost device.
        if (n == 0 || DeviceLost(errno)) MarkGone();
        return false;
    }
}

HidLink::Wait HidLink::WaitFor(short events, SteadyClock::duration timeout) const {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(std::max<decltype(ms)>(ms, 0)));
    if (n < 0) return errno == EINTR ? Wait::kTimedOut : Wait::kHungUp;
    if (fds[1].revents != 0) return Wait::kClosed;
    if (n == 0) return Wait::kTimedOut;
    if ((fds[0].revents & events) != 0) return Wait::kReady;
    return Wait::kHungUp;  // POLLHUP, POLLERR or POLLNVAL without anything to take
}

bool HidLink::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    MutexLock lock(mutex_);
    if (!Usable()) return false;
    const auto deadline =
        SteadyClock::now() + (reportLength_ == 0 ? kHidFirstReportWait : kHidRepeatWait);
    for (;;) {
        if (!Drain()) return false;
        const auto now = SteadyClock::now();
        const bool held = first_ && now < heldUntil_;
        if (fresh_ && !held) break;
        auto until = deadline;
        if (fresh_ && held) until = std::min(deadline, heldUntil_);
        if (now >= until) break;
        const Wait wait = WaitFor(POLLIN, until - now);
        if (wait == Wait::kClosed) return false;
        if (wait == Wait::kHungUp) {
            // Whatever arrived before the hang-up is still taken, then the device is gone.
            if (Drain()) MarkGone();
            return false;
        }
    }
    const bool heldBack = first_ && fresh_ && SteadyClock::now() < heldUntil_;
    if (!fresh_ || heldBack) {
        // Nothing new within the wait: a silent device, or one whose entry now leads elsewhere.
        if (EntryMoved()) {
            MarkGone();
            return false;
        }
        if (heldBack || reportLength_ == 0) return Usable();
    }
    got = std::min(count, reportLength_);
    if (buffer != nullptr) std::memcpy(buffer, report_, got);
    fresh_ = false;
    first_ = false;
    return Usable();
}

bool HidLink::Write(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    written = 0;
    const TracedTransfer traced(trace_, TraceDirection::kWrite, buffer, written);
    if (!Usable()) return false;
    const auto deadline = SteadyClock::now() + kWriteWait;
    while (written < count) {
        const ssize_t n = write(fd_, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (DeviceLost(errno)) MarkGone();
            return false;
        }
        const auto now = SteadyClock::now();
        if (now >= deadline) break;
        const Wait wait = WaitFor(POLLOUT, deadline - now);
        if (wait == Wait::kClosed) return false;
        if (wait == Wait::kHungUp) {
            MarkGone();
            return false;
        }
    }
    return Usable();
}

void HidLink::Close() {
    if (closed_.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
    // A call still waiting keeps the descriptor; the device can be opened again at once.
    flock(fd_, LOCK_UN);
}

void HidLink::MarkGone() {
    if (gone_.exchange(true, std::memory_order_acq_rel)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
    flock(fd_, LOCK_UN);
}

bool HidLink::EntryMoved() const {
    struct stat info;
    if (stat(entry_.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return info.st_rdev != device_ || info.st_ino != inode_;
}

int32_t NegatedError(int error) { return -WindowsErrorFromErrno(error); }

int32_t OpenHid(const std::string& path, std::shared_ptr<HidLink>& link, std::string& cause) {
    cause.clear();
    const auto failed = [&](int error) {
        cause = OpenFailureCause(path, error);
        return NegatedError(error);
    };
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return failed(errno);
    // Only a device is opened: never a FIFO, a regular file or a directory behind the name.
    if (!S_ISCHR(info.st_mode)) {
        cause = DescribePortEntry(path) + " não é um dispositivo HID";
        return DALVEX_ATTACH_INVALID_PORT;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    const auto fail = [fd](int32_t code) {
        close(fd);
        return code;
    };
    if (fstat(fd, &info) != 0) return fail(failed(errno));
    if (!S_ISCHR(info.st_mode)) return fail(DALVEX_ATTACH_INVALID_PORT);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail(failed(errno));
        cause = InUseCause(path, info.st_dev, info.st_ino);
        return fail(DALVEX_ATTACH_ACCESS_DENIED);
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(failed(errno));
    link = std::make_shared<HidLink>(fd, wake, AbsoluteEntryPath(path), info.st_rdev, info.st_ino);
    return 0;
}

}  // namespace

std::string HidPortPath(int32_t port) {
    char name[32];
    std::snprintf(name, sizeof name, "HID%d", port);
    struct stat entry;
    if (lstat(name, &entry) == 0) return name;
    std::snprintf(name, sizeof name, "/dev/hidraw%lld", static_cast<long long>(port) - 1);
    return name;
}

int32_t AttachHidPath(HANDLE* handle, const std::string& path, std::string& cause) {
    cause.clear();
    if (handle == nullptr) return DALVEX_ATTACH_INVALID_INPUT;
    CloseLink(*handle);
    *handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<HidLink> opened;
    const int32_t result = OpenHid(path, opened, cause);
    if (result != 0) return result;
    *handle = RegisterLink(std::move(opened));
    return 0;
}

int32_t AttachHidPort(HANDLE* handle, int32_t port, std::string& cause) {
    cause.clear();
    if (handle == nullptr) return DALVEX_ATTACH_INVALID_INPUT;
    if (port < 1) {
        CloseLink(*handle);
        *handle = INVALID_HANDLE_VALUE;
        cause = HidPortNumberCause(port);
        return DALVEX_ATTACH_INVALID_PORT;
    }
    const std::string path = HidPortPath(port);
    const int32_t result = AttachHidPath(handle, path, cause);
    const std::string entry = "HID" + std::to_string(port);
    if (result == DALVEX_ATTACH_NO_PORT && path != entry && access(path.c_str(), F_OK) != 0) {
        cause = "não há " + entry + " nem " + path;
    }
    return result;
}

}  // namespace dalvex
