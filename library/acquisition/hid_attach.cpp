// AttachHidScale: a client's own handle on a USB HID scale, for ReadScale (the platform's HID
// link, hid_link.h), and the words for a port number that names no HID device.
#include <string>

#include "acquisition/hid_link.h"
#include "acquisition/windows_errors.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

std::string HidPortNumberCause(int32_t port) {
    return port < 1 ? "HID" + std::to_string(port) + " não é um número de porta" : std::string();
}

}  // namespace dalvex

DALVEX_API int32_t WINAPI AttachHidScale(HANDLE* handle, int32_t port) try {
    using namespace dalvex;
    ClearThreadError();
    std::string cause;
    const int32_t result = AttachHidPort(handle, port, cause);
    if (result < 0) SetThreadError(AttachErrorCode(result), AttachErrorText(result), cause);
    return result;
} catch (...) {
    // Memory exhausted while opening. Nothing may leave an export (the client would end).
    dalvex::SetThreadError(DALVEX_ERROR_PORT_NOT_FOUND,
                           dalvex::AttachErrorText(DALVEX_ATTACH_NO_PORT));
    return DALVEX_ATTACH_NO_PORT;
}
