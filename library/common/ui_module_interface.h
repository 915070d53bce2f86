// The contract between libDalvex.so and its user-interface module libDalvexUi.so.
//
// libDalvex links no GUI toolkit. Everything that shows a window (the error box, the
// configuration dialog) or pumps a Qt client's events lives in libDalvexUi.so, which links
// Qt 6 Widgets and is loaded with dlopen() the first time a window or an event pump is needed,
// from the directory that holds libDalvex.so. A client that never shows a window and has no Qt
// of its own never maps Qt.
//
// The module calls back into the library only through the exported functions handed to it in
// DalvexUiHost (it does not link libDalvex.so, so unloading the library is never held up by
// the module). This header needs no Qt; both sides include it.
#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"

namespace dalvex {

// File name of the module, looked for beside libDalvex.so.
inline constexpr char kUiModuleFileName[] = "libDalvexUi.so";
// The one symbol the module exports, of type DalvexUiModuleEntryFunction.
inline constexpr char kUiModuleEntrySymbol[] = "DalvexUiModuleEntry";
// Raised whenever either table or the entry point changes shape; a module of another version
// is not used.
inline constexpr int32_t kUiModuleVersion = 2;

// Flags of the entry point: the process had Qt loaded before the library loaded the module
// (a Qt program, whose own QApplication is the only one the module may use).
inline constexpr uint32_t kUiClientHasQt = 1;

// Results of ShowErrorBox and ConfigureScale when no window can be shown at all (no display,
// no application that can host widgets, the interface was shut down): the library then takes
// its headless path.
inline constexpr int32_t kUiNoGui = -1;
// Results of ConfigureScale.
inline constexpr int32_t kUiFormFailed = 0;  // the form could not be created; its box was shown
inline constexpr int32_t kUiFormClosed = 1;  // the dialog was shown and closed (saved or not)

// Text of the box shown when a form cannot be created (each \n a line feed).
inline constexpr char kFormCreationErrorText[] =
    "Erro criando formulário. \nFeche este formulário e tente abri-lo novamente\n"
    "Se o erro persistir o aplicativo deverá ser encerrado";

// The library's exports the module uses; the library fills it with its own functions.
struct DalvexUiHost {
    int32_t (*GetScaleRecordCount)();
    void (*ObtemNomeBalanca)(int32_t model, char* buffer);
    bool (*ObtemParametrosBalancaEthernet)(int32_t slot, int32_t* modelo, int32_t* portaSerial,
                                           int32_t* baudRate, int32_t* ethernet, char* enderecoIP,
                                           int32_t* portaTCP);
    bool (*SalvaParametrosBalancaEthernet)(int32_t slot, int32_t modelo, int32_t portaSerial,
                                           int32_t baudRate, int32_t ethernet,
                                           const char* enderecoIP, int32_t portaTCP);
    int32_t (*ExibeMsgErro)(HWND window);
};

// What the module offers. Every function may be called from any thread.
struct DalvexUiModule {
    int32_t version;  // kUiModuleVersion
    // The error box: caption "Erro", `text` (UTF-8) as plain text, the critical icon, OK,
    // modal, owned by the native window `owner` (0 none). 1 when answered, 0 when taken down
    // unanswered, kUiNoGui when no window can be shown (nothing was shown).
    int32_t (*ShowErrorBox)(const char* text, std::uintptr_t owner);
    // The configuration dialog of `slot` (0 to 7), modal, owned by `owner`; returns when it
    // has closed. kUiFormClosed, kUiFormFailed or kUiNoGui.
    int32_t (*ConfigureScale)(int32_t slot, std::uintptr_t owner);
    // Dispatches the calling thread's pending Qt events when it is the thread of the process's
    // Qt application; otherwise does nothing.
    void (*PumpEvents)();
    // Ends the module's own application, if it runs (idempotent); see ShutdownUserInterface.
    void (*Shutdown)();
};

}  // namespace dalvex

// The module's entry point: keeps `host` (which must outlive the module's use) and returns the
// module's table, or null when `hostVersion` is not the module's version. Called on each load
// of the library (the module itself stays loaded once loaded); `flags` are kUi... flags.
using DalvexUiModuleEntryFunction =
    const dalvex::DalvexUiModule* (*)(int32_t hostVersion, const dalvex::DalvexUiHost* host,
                                      uint32_t flags);
