// The library's lifetime in a Windows process. Dalvex.dll ends inside DllMain's detach, under
// the loader lock, where no thread may be waited for (an ending thread needs that lock too):
// every reader thread therefore holds a reference on the DLL until its body has returned
// (library_thread.cpp), so a client's FreeLibrary unloads the DLL only once no reader runs its
// code, and the end lets the finished threads go instead of joining them. At process exit the
// system has ended every other thread already; there is nothing left to stop.
#include "api/library_lifetime.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "acquisition/hooks.h"
#include "api/client_events.h"
#include "api/last_error.h"
#include "api/ui_module.h"
#include "platform/win32/unloading.h"

namespace dalvex {
namespace {

std::atomic<bool> g_unloading{false};
std::atomic<bool> g_processExiting{false};

void ShutDownAtExit() {
    if (g_processExiting.load()) return;
    StopAllReaders();
    ShutdownUserInterface();
}

// Load: the acquisition layer's services.
[[maybe_unused]] const bool g_hooksInstalled = [] {
    InstallAcquisitionHooks({.pumpEvents = PumpClientEvents, .reportError = SetError});
    return true;
}();

std::once_flag g_exitHandling;

}  // namespace

bool LibraryUnloading() { return g_unloading.load(std::memory_order_acquire); }

void EnsureExitHandling() {
    // In a DLL, atexit handlers run at its detach, before the destructors of the statics that
    // existed when the handler was registered.
    std::call_once(g_exitHandling, [] { std::atexit(ShutDownAtExit); });
}

}  // namespace dalvex

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) {
        // Runs before the C runtime's exit handlers and static destructors.
        dalvex::g_processExiting.store(reserved != nullptr);
        dalvex::g_unloading.store(true, std::memory_order_release);
    }
    return TRUE;
}
