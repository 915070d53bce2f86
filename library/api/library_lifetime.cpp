#include "api/library_lifetime.h"

#include <mutex>

#include "acquisition/hooks.h"
#include "api/client_events.h"
#include "api/last_error.h"
#include "api/ui_module.h"

// The C++ runtime's exit-handler registration, bound to a shared object, and this library's
// handle for it: such a handler runs at exit() and also when the library is unloaded.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace dalvex {
namespace {

void ShutDownLibrary() {
    StopAllReaders();
    ShutdownUserInterface();
}

void ShutDownAtExit(void*) { ShutDownLibrary(); }

// Load: the acquisition layer's services.
[[maybe_unused]] const bool g_hooksInstalled = [] {
    InstallAcquisitionHooks({.pumpEvents = PumpClientEvents, .reportError = SetError});
    return true;
}();

std::once_flag g_exitHandling;

}  // namespace

void EnsureExitHandling() {
    std::call_once(g_exitHandling, [] { __cxa_atexit(ShutDownAtExit, nullptr, &__dso_handle); });
}

}  // namespace dalvex
