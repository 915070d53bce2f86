// Serial ports on Windows: "COM n" is the device \\.\COMn, opened with share mode 0 (exclusive
// use), set up through its device control block and COMMTIMEOUTS, read and written with
// overlapped I/O so that a Close() from another thread wakes a pending call at once.
#include "acquisition/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "acquisition/handle_table.h"
#include "acquisition/line_settings.h"
#include "acquisition/link.h"
#include "acquisition/port_attach.h"
#include "acquisition/port_diagnosis.h"
#include "common/thread_annotations.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

// Errors of a read or write that mean the device is no longer there (a USB adapter pulled out,
// the far end of a pipe-backed port gone).
bool DeviceLost(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_BAD_COMMAND || error == ERROR_DEV_NOT_EXIST || error == ERROR_GEN_FAILURE;
}

BYTE StopBitsCode(uint8_t stopBits) {
    switch (stopBits) {
        case kOneAndHalfStopBits:
            return ONE5STOPBITS;
        case kTwoStopBits:
            return TWOSTOPBITS;
        default:
            return ONESTOPBIT;
    }
}

// Fills the device control block for `settings`: binary mode, the speed, framing and parity,
// no flow control of either kind. Modem lines stay as the port has them.
void ApplyLineSettings(const LineSettings& s, DCB& dcb) {
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = s.framing.dataBits;
    dcb.StopBits = StopBitsCode(s.framing.stopBits);
    dcb.Parity = s.framing.parity;  // the codes are the DCB's own (NOPARITY .. SPACEPARITY)
    dcb.fParity = s.framing.parity != kParityNone ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

bool SetLine(HANDLE port, const LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    ApplyLineSettings(settings, dcb);
    return SetCommState(port, &dcb) != FALSE;
}

// An event handle closed with its owner.
class Event {
  public:
    Event() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The serial link. Every call holds a use of the device handle, which is closed once Close()
// or the device's loss has come and no call holds it any longer.
class Win32SerialPort final : public Link {
  public:
    Win32SerialPort(HANDLE device, std::string entry) : device_(device), entry_(std::move(entry)) {}
    ~Win32SerialPort() override {
        MutexLock lock(mutex_);
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool Valid() const { return stop_.get() != nullptr; }

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        const Use use(*this);
        if (use.device() == INVALID_HANDLE_VALUE) return false;
        DWORD transferred = 0;
        if (!Transfer(use.device(), buffer, count, transferred, true)) return false;
        got = transferred;
        return !closed_.load() && !gone_.load();
    }

    bool ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        const Use use(*this);
        if (use.device() == INVALID_HANDLE_VALUE) return false;
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(use.device(), &errors, &status)) {
            if (DeviceLost(GetLastError())) MarkGone();
            return false;
        }
        const uint32_t waiting = std::min<uint32_t>(count, status.cbInQue);
        if (waiting == 0) return true;
        DWORD transferred = 0;
        if (!Transfer(use.device(), buffer, waiting, transferred, true)) return false;
        got = transferred;
        return true;
    }

    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override {
        written = 0;
        const Use use(*this);
        if (use.device() == INVALID_HANDLE_VALUE) return false;
        DWORD transferred = 0;
        if (!Transfer(use.device(), const_cast<uint8_t*>(buffer), count, transferred, false)) {
            return false;
        }
        written = transferred;
        return !closed_.load() && !gone_.load();
    }

    void Close() override {
        if (closed_.exchange(true)) return;
        SetEvent(stop_.get());
        MutexLock lock(mutex_);
        ReleaseLocked();
    }

    bool LineSpeed(int32_t& baud) override {
        const Use use(*this);
        if (use.device() == INVALID_HANDLE_VALUE) return false;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(use.device(), &dcb)) return false;
        baud = static_cast<int32_t>(dcb.BaudRate);
        return true;
    }

    bool ChangeLine(const LineSettings& settings) override {
        const Use use(*this);
        if (use.device() == INVALID_HANDLE_VALUE || !ValidLineSettings(settings)) return false;
        if (!SetLine(use.device(), settings)) return false;
        // Bytes that arrived at the old speed are not kept, as a fresh open would not have them.
        PurgeComm(use.device(), PURGE_RXCLEAR);
        return !closed_.load();
    }

    bool DeviceGone() const override { return gone_.load(std::memory_order_acquire); }
    std::string Where() const override { return entry_; }

  private:
    class Use {
      public:
        explicit Use(Win32SerialPort& port) : port_(port) {
            MutexLock lock(port_.mutex_);
            if (port_.device_ == INVALID_HANDLE_VALUE || port_.closed_.load() ||
                port_.gone_.load()) {
                return;
            }
            ++port_.users_;
            device_ = port_.device_;
        }
        ~Use() {
            if (device_ == INVALID_HANDLE_VALUE) return;
            MutexLock lock(port_.mutex_);
            if (--port_.users_ == 0 && (port_.closed_.load() || port_.gone_.load())) {
                port_.ReleaseLocked();
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        HANDLE device() const { return device_; }

      private:
        Win32SerialPort& port_;
        HANDLE device_ = INVALID_HANDLE_VALUE;
    };

    // Closes the device handle, and with it the exclusive use, once no call holds it; a call
    // that holds it is woken by the stop event and closes it on its way out.
    void ReleaseLocked() REQUIRES(mutex_) {
        if (users_ > 0 || device_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(device_);
        device_ = INVALID_HANDLE_VALUE;
    }

    void MarkGone() {
        if (gone_.exchange(true, std::memory_order_acq_rel)) return;
        SetEvent(stop_.get());
    }

    // One overlapped read or write, bounded by the port's COMMTIMEOUTS; ends early, with the
    // request cancelled, when Close() signals the stop event.
    bool Transfer(HANDLE device, uint8_t* buffer, uint32_t count, DWORD& transferred,
                  bool reading) {
        transferred = 0;
        const Event done;
        if (done.get() == nullptr) return false;
        OVERLAPPED request{};
        request.hEvent = done.get();
        const BOOL started = reading ? ReadFile(device, buffer, count, nullptr, &request)
                                     : WriteFile(device, buffer, count, nullptr, &request);
        if (!started && GetLastError() != ERROR_IO_PENDING) return Failed(GetLastError());
        const HANDLE waits[2] = {done.get(), stop_.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) CancelIoEx(device, &request);
        // The request must be over before its buffer and event go.
        const BOOL finished = GetOverlappedResult(device, &request, &transferred, TRUE);
        if (woke != WAIT_OBJECT_0) return false;
        if (finished) return true;
        const DWORD error = GetLastError();
        // A read that timed out with part or none of its bytes; some drivers report it so.
        if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT) return true;
        return Failed(error);
    }

    bool Failed(DWORD error) {
        if (DeviceLost(error)) MarkGone();
        return false;
    }

    Mutex mutex_;
    HANDLE device_ GUARDED_BY(mutex_);
    int users_ GUARDED_BY(mutex_) = 0;
    const Event stop_;  // signalled by Close() or the device's loss
    std::atomic<bool> closed_{false};
    std::atomic<bool> gone_{false};
    const std::string entry_;
};

// The port number of a "\\.\COMn" or "COMn" path, for messages; the path itself otherwise.
std::string PortName(const std::string& path) {
    const auto at = path.rfind("COM");
    return at == std::string::npos ? path : path.substr(at);
}

}  // namespace

std::string ComPortPath(int32_t port) { return "\\\\.\\COM" + std::to_string(port); }

int32_t AttachSerialPath(HANDLE* handle, const std::string& path, const LineSettings& settings) {
    SetAttachCause({});
    if (handle == nullptr) return DALVEX_ATTACH_INVALID_INPUT;
    CloseLink(*handle);  // re-attaching through the same variable replaces the earlier port
    *handle = INVALID_HANDLE_VALUE;
    // Share mode 0: nobody else may open the port while it is ours.
    const HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            SetAttachCause(PortName(path) + " em uso por outro programa");
            return DALVEX_ATTACH_ACCESS_DENIED;
        }
        if (error == ERROR_FILE_NOT_FOUND) SetAttachCause("não há " + PortName(path));
        return -static_cast<int32_t>(error);
    }
    auto port = std::make_shared<Win32SerialPort>(device, PortName(path));
    if (!port->Valid()) return DALVEX_ATTACH_NO_PORT;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb)) {
        SetAttachCause(PortName(path) + " não é uma porta serial");
        return DALVEX_ATTACH_INVALID_PORT;
    }
    if (!ValidLineSettings(settings) || !SetLine(device, settings)) {
        return DALVEX_ATTACH_SETTINGS_FAILED;
    }
    // A read of N bytes returns once N are in, or after 300 ms plus 1 ms per byte with what
    // has arrived; writes are bounded the same way.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteTotalMultiplierMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalConstantMs;
    if (!SetCommTimeouts(device, &timeouts)) return DALVEX_ATTACH_TIMEOUTS_FAILED;
    PurgeComm(device, PURGE_RXCLEAR | PURGE_TXCLEAR);
    *handle = RegisterLink(std::move(port));
    return 0;
}

int32_t AttachComPort(HANDLE* handle, int32_t port, const LineSettings& settings) {
    return AttachSerialPath(handle, ComPortPath(port), settings);
}

}  // namespace dalvex
