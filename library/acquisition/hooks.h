// What the acquisition layer needs from the layers above it, handed down instead of included.
//
// Readers and links wait on client threads (a connection being made, an empty network read),
// and those waits must keep dispatching the client's pending window events; a link that cannot
// be opened or reconnected reports why. Both services belong to the library's interface
// layer, which installs them once (InstallAcquisitionHooks) before any reader exists. Until
// then waits only sleep and reported texts are dropped.
#pragma once

#include <cstdint>
#include <string_view>

namespace dalvex {

struct AcquisitionHooks {
    // Dispatches the calling thread's pending window events, if it has any to dispatch.
    void (*pumpEvents)() = nullptr;
    // Receives a failure: a DALVEX_ERROR_* code, the fixed text that becomes the library's
    // last-error text, and the cause that goes with it into the calling thread's record.
    void (*reportError)(int32_t code, std::string_view text, std::string_view cause) = nullptr;
};

// Installs `hooks` for the whole process. Any thread; the hooks must stay callable until the
// library is unloaded.
void InstallAcquisitionHooks(const AcquisitionHooks& hooks);

// Calls the installed pump, if any.
void PumpEvents();

// Hands a failure to the installed error sink, if any.
void ReportError(int32_t code, std::string_view text, std::string_view cause = {});

}  // namespace dalvex
