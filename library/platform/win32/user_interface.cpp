// The user interface of Dalvex.dll: the error box is the system's MessageBoxW, the library's
// waits dispatch the calling thread's window messages, and the configuration form is not built
// on Windows yet: ConfiguraBalanca (api/ui_exports.cpp) takes the form-creation failure path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "api/ui_module.h"
#include "common/ui_module_interface.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

constexpr char kErrorCaption[] = "Erro";
// A wait dispatches at most this many messages per turn, so that a window posting to itself
// cannot hold it.
constexpr int kMessagesPerTurn = 256;

std::wstring Wide(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return wide;
}

// Whether a box can be seen: the process's window station is the interactive, visible one (a
// service has none).
bool DesktopVisible() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        return false;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

int32_t ShowErrorBox(const std::string& text, std::uintptr_t owner) {
    if (DesktopVisible()) {
        const int answer =
            MessageBoxW(reinterpret_cast<HWND>(owner), Wide(text).c_str(),
                        Wide(kErrorCaption).c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
        if (answer != 0) return answer == IDOK ? 1 : 0;
    }
    const std::string line = std::string(kErrorCaption) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

void PumpCallerEvents() {
    MSG message;
    for (int i = 0; i < kMessagesPerTurn && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (message.message == WM_QUIT) {
            // Left for the client's own loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// No native form is built yet: the caller takes the form-creation failure path.
int32_t ShowConfigurationForm(int32_t /*slot*/, std::uintptr_t /*owner*/) { return kUiNoGui; }

void ShutdownUserInterface() {}

}  // namespace dalvex
