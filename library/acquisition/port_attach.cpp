#include "acquisition/port_attach.h"

#include <cstring>
#include <string>

#include "acquisition/handle_table.h"
#include "acquisition/serial_port.h"
#include "acquisition/windows_errors.h"
#include "common/thread_error.h"

namespace dalvex {

// The port most recently given to AttachScale, whatever the outcome.
std::atomic<int32_t> g_lastAttachedPort{0};

namespace {

// A plain array: a thread-local object with a destructor would keep the library from being
// unloaded while any thread that attached a port is alive.
thread_local char t_attachCause[1024];

}  // namespace

void SetAttachCause(std::string_view cause) {
    const std::size_t length = Utf8CutLength(cause, sizeof t_attachCause - 1);
    if (length > 0) std::memcpy(t_attachCause, cause.data(), length);
    t_attachCause[length] = '\0';
}

std::string LastAttachFailureCause() { return t_attachCause; }

std::string PortNumberCause(int32_t port) {
    return port < 1 ? "COM" + std::to_string(port) + " não é um número de porta" : std::string();
}

namespace {

// The checks made before a port is opened: 0 when `handle` is a variable and `port` can name a
// port; DALVEX_ATTACH_INVALID_INPUT for a null variable; DALVEX_ATTACH_INVALID_PORT for a
// number below 1, after closing what the variable held (as a re-attach through it would).
int32_t CheckAttachArguments(HANDLE* handle, int32_t port) {
    if (handle == nullptr) {
        SetAttachCause({});
        return DALVEX_ATTACH_INVALID_INPUT;
    }
    if (port < 1) {
        CloseLink(*handle);
        *handle = INVALID_HANDLE_VALUE;
        SetAttachCause(PortNumberCause(port));
        return DALVEX_ATTACH_INVALID_PORT;
    }
    return 0;
}

}  // namespace
}  // namespace dalvex

DALVEX_API int32_t WINAPI AttachScale(HANDLE* handle, int32_t port, int32_t baud, uint8_t dataBits,
                                      uint8_t stopBits, uint8_t parity) try {
    using namespace dalvex;
    ClearThreadError();
    g_lastAttachedPort.store(port);
    int32_t result = CheckAttachArguments(handle, port);
    if (result == 0) result = AttachComPort(handle, port, {baud, {dataBits, stopBits, parity}});
    if (result < 0) {
        SetThreadError(AttachErrorCode(result), AttachErrorText(result), t_attachCause);
    }
    return result;
} catch (...) {
    // Memory exhausted while opening: the port, if opened, was closed by its owner. Nothing
    // may leave an export (the client would end).
    dalvex::SetThreadError(DALVEX_ERROR_PORT_NOT_FOUND,
                           dalvex::AttachErrorText(DALVEX_ATTACH_NO_PORT));
    return DALVEX_ATTACH_NO_PORT;
}

DALVEX_API int32_t WINAPI DettachScale(HANDLE* handle) try {
    if (handle == nullptr) return 0;
    return dalvex::CloseLink(*handle) ? 1 : 0;
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
