// The library's side of its user-interface module (see common/ui_module_interface.h):
// finding and loading libDalvexUi.so on first use, and what the rest of the library asks of it.
//
// The module is loaded only when a window is to be shown and a GUI is possible, or when the
// process has Qt loaded already (a Qt client, whose events the library's waits dispatch). A
// client without Qt that never shows a window never maps Qt. Once loaded, the module stays
// loaded for the life of the process.
#pragma once

#include <cstdint>
#include <string>

namespace dalvex {

// Shows `text` in the library's error box owned by the native window `owner` (0 none) and
// returns the box's result (1 OK, 0 taken down unanswered). Without a GUI, or without the
// module, writes "Erro: <text>" and a line feed to standard error instead and returns 1.
int32_t ShowErrorBox(const std::string& text, std::uintptr_t owner);

// Shows the configuration form of `slot` owned by the native window `owner` and waits for it:
// kUiFormClosed when the user closed it, kUiNoGui when no form can be shown here (the caller
// then shows the form-creation box), another result when the form failed.
int32_t ShowConfigurationForm(int32_t slot, std::uintptr_t owner);

// Dispatches the calling thread's pending Qt events when it is the thread of the process's Qt
// application; otherwise does nothing (and loads nothing). The library's waits call it on
// every turn.
void PumpCallerEvents();

// Ends the module's own application, if the module was ever loaded (open windows are taken down;
// their callers get their failure results); never loads anything. Idempotent. Runs when the
// library is unloaded or the process exits.
void ShutdownUserInterface();

}  // namespace dalvex
