// The UI module's plumbing: where the library's windows run, who owns them, and the error box
// that ExibeMsgErro shows. Part of libDalvexUi.so (see common/ui_module_interface.h).
//
// Windows of the library run on the thread of the process's QApplication:
//  - a Qt client's own application is used as it is: a call from its thread runs there
//    directly, a call from another thread is queued to it and waits (the application's thread
//    must be running its event loop, or be inside a library wait that pumps events);
//  - a client without Qt of its own gets an application of the library's, started lazily on a
//    GUI thread of the library's, kept until ShutdownUserInterface(); the thread itself lives
//    on, idle, and runs the next application after ResumeUserInterface() (Qt binds its main
//    thread to the first thread that creates an application, for the life of the process);
//  - a Qt program that has not created its QApplication yet gets no window (and a line on
//    standard error saying why): an application of the library's would take Qt's main thread
//    away from the one the program creates later;
//  - a client whose application object is a QCoreApplication or a QGuiApplication cannot host
//    widgets: no window is shown.
// Before the library starts its own application it checks that a GUI is possible at all, since
// Qt aborts the process when it cannot reach its platform; without one no window is shown and
// message boxes are written to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QDialog;

namespace dalvex {

// The native window id (on X11 what QWidget::winId() returns; 0 none) that owns the library's
// windows from now on, for every later window too.
void SetOwnerWindow(std::uintptr_t window);

enum class GuiOutcome {
    kRan,      // the task ran
    kNoGui,    // not run: no window can be shown (no GUI, no QApplication to host widgets,
               // the interface was shut down)
    kDropped,  // not run: the application ended before it could run the task
};

// Runs `task` on the thread of the application that hosts the library's windows and waits until
// it has returned; an exception it throws is rethrown here.
GuiOutcome RunOnGuiThread(const std::function<void()>& task);

// Shows `dialog` modally, owned by the owner window, and returns what exec() returns. Runs on
// the GUI thread (inside a RunOnGuiThread task). The owner becomes the dialog's parent when it
// is a widget of this process; another native window becomes its transient parent on X11 (best
// effort: an id that names no window leaves the dialog without an owner).
int ExecWithOwner(QDialog& dialog);

// The library's error box: caption "Erro", `text` as plain text, the critical icon, one OK
// button, modal, owned by the owner window. Result 1 (OK) when the user closed it; 0 when the
// box was taken down without an answer (the interface shut down meanwhile); kUiNoGui, with
// nothing shown, when no window can be shown. Any thread.
int32_t ShowErrorBox(const std::string& text);

// Dispatches the calling thread's pending Qt events when the caller is the thread of the
// process's application; otherwise does nothing. The library's waits call it on every turn.
void PumpCallerEvents();

// Ends the library's own application, if one runs, and waits until it is destroyed: open boxes
// are taken down (their callers get 0). The GUI thread stays, idle. No application of the
// library's own starts again until ResumeUserInterface() (a client's own application is still
// used). Idempotent. Runs when the library is unloaded and when the process exits.
void ShutdownUserInterface();

// Attaches the library (first load, or a load after an unload): its own application may start
// again. `clientHasQt` says whether the process had Qt loaded before the module; only the first
// attach's answer counts (later, the module itself has loaded Qt). Any thread.
void ResumeUserInterface(bool clientHasQt);

}  // namespace dalvex
