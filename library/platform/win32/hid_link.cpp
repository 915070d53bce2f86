// HID scales on Windows: not read by this build. A slot of a HID model says so when it opens,
// in the words the POSIX build uses for a port it cannot open.
#include "acquisition/hid_link.h"

#include <string>

#include "acquisition/handle_table.h"

namespace dalvex {

std::string HidPortPath(int32_t port) { return "HID" + std::to_string(port); }

int32_t AttachHidPath(HANDLE* handle, const std::string& path, std::string& cause) {
    if (handle == nullptr) return DALVEX_ATTACH_INVALID_INPUT;
    CloseLink(*handle);
    *handle = INVALID_HANDLE_VALUE;
    cause = path + ": balanças USB HID não são lidas nesta versão para Windows";
    return DALVEX_ATTACH_INVALID_PORT;
}

int32_t AttachHidPort(HANDLE* handle, int32_t port, std::string& cause) {
    const std::string reason = HidPortNumberCause(port);
    const int32_t result = AttachHidPath(handle, HidPortPath(port), cause);
    if (!reason.empty()) cause = reason;
    return result;
}

}  // namespace dalvex
