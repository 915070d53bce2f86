// What the acquisition layer needs from the layers above it, handed down instead of included.
//
// Readers and links wait on client threads (a connection being made, an empty network read),
// and those waits must keep dispatching the client's pending window events; a link that cannot
// be opened or reconnected reports why. Both services belong to the library's interface
// layer, which installs them once (InstallAcquisitionHooks) before any reader exists. Until
// then waits only sleep and reported texts are dropped.
#pragma once

#include <string>

namespace dalvex {

struct AcquisitionHooks {
    // Dispatches the calling thread's pending window events, if it has any to dispatch.
    void (*pumpEvents)() = nullptr;
    // Receives the text of a failure: it becomes the library's last-error text.
    void (*reportError)(std::string text) = nullptr;
};

// Installs `hooks` for the whole process. Any thread; the hooks must stay callable until the
// library is unloaded.
void InstallAcquisitionHooks(const AcquisitionHooks& hooks);

// Calls the installed pump, if any.
void PumpEvents();

// Hands `text` to the installed error sink, if any.
void ReportError(std::string text);

}  // namespace dalvex
