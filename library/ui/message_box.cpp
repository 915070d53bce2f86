// Where the library's windows run, and the error box.
//
// Ownership and locking:
//  - g_owner: the owner window id, atomic; read on the GUI thread when a window is shown.
//  - g_own: the library's own application and its GUI thread, all fields under g_own.mutex.
//    `running` is set before the thread starts and cleared as its last step, `app` is set once
//    the QApplication is constructed and cleared as soon as its event loop has returned. The
//    process's application pointer (QCoreApplication::instance()) is read only under that lock
//    and only while the library's own thread is not running, so it is never read while the
//    library's GUI thread constructs or destroys its application.
//  - A task queued to a GUI thread carries a Handover (its own mutex and condition variable):
//    the caller waits on it until the task ran or was dropped unrun, when the application was
//    destroyed with the task still queued.
#include "ui/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/display_probe.h"
#include "common/ui_module_interface.h"

// The C++ runtime's exit-handler registration, bound to a shared object, and this library's
// handle for it.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace dalvex {
namespace {

constexpr const char* kErrorCaption = "Erro";
constexpr const char* kSuccessText = "Operação realizada com sucesso.";

std::atomic<std::uintptr_t> g_owner{0};

// ---------------------------------------------------------------------------------------------
// Is a GUI possible? (See display_probe.h.)

// Whether a platform plugin whose file name contains `part` is installed where Qt looks for
// platform plugins. Used only for a platform the library picks itself: one the user names
// in QT_QPA_PLATFORM is trusted.
bool PlatformPluginInstalled(const std::string& part) {
    std::vector<std::filesystem::path> directories;
    if (const char* path = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); path && *path) {
        directories.emplace_back(path);
    }
    if (const char* paths = std::getenv("QT_PLUGIN_PATH"); paths && *paths) {
        std::string list = paths;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                directories.push_back(std::filesystem::path(list.substr(start, end - start)) /
                                      "platforms");
            }
            start = end + 1;
        }
    }
    directories.push_back(
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
        "platforms");
    for (const auto& directory : directories) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
            const std::string file = entry.path().filename().string();
            if (file.find(part) != std::string::npos && file.ends_with(".so")) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Running a task on a GUI thread.

// What the caller of a queued task waits on.
struct Handover {
    std::mutex mutex;  // guards the fields below
    std::condition_variable settled;
    enum class State { kQueued, kRan, kDropped } state = State::kQueued;
    std::exception_ptr error;

    void Settle(State outcome, std::exception_ptr thrown = nullptr) {
        {
            std::lock_guard lock(mutex);
            state = outcome;
            error = std::move(thrown);
        }
        settled.notify_all();
    }
};

// Orders the hand-over of a queued task for every thread that touches the functor. The caller
// holds it while it builds the functor and queues it; the functor takes it before it reads any of
// its own members, whether it runs or is destroyed unrun, on whichever thread that happens. Qt's
// event queue orders the two as well, but through its own futex-based locks, which a race checker
// does not follow. Recursive: the caller's thread destroys moved-from copies while holding it.
std::recursive_mutex g_taskHandover;

// The functor queued to the GUI thread. Destroyed without having run (the application went
// away with it still queued), it tells its caller so instead of leaving it waiting.
class QueuedTask {
  public:
    QueuedTask(std::shared_ptr<Handover> handover, const std::function<void()>& task)
        : handover_(std::move(handover)), task_(&task) {}
    QueuedTask(QueuedTask&& other) noexcept {
        std::lock_guard order(g_taskHandover);
        handover_ = std::move(other.handover_);
        task_ = other.task_;
    }
    QueuedTask(const QueuedTask&) = delete;
    QueuedTask& operator=(const QueuedTask&) = delete;
    QueuedTask& operator=(QueuedTask&&) = delete;
    ~QueuedTask() {
        std::shared_ptr<Handover> handover;
        {
            std::lock_guard order(g_taskHandover);
            handover = std::move(handover_);
        }
        if (handover) handover->Settle(Handover::State::kDropped);
    }

    void operator()() {
        std::shared_ptr<Handover> handover;
        const std::function<void()>* task = nullptr;
        {
            std::lock_guard order(g_taskHandover);
            handover = std::move(handover_);
            task = task_;
        }
        if (!handover) return;
        std::exception_ptr thrown;
        try {
            (*task)();
        } catch (...) {
            thrown = std::current_exception();
        }
        handover->Settle(Handover::State::kRan, std::move(thrown));
    }

  private:
    std::shared_ptr<Handover> handover_;           // null once taken, settled or moved from
    const std::function<void()>* task_ = nullptr;  // the caller's; it waits until the task settles
};

// The library's own application, for clients without one, and the GUI thread it runs on.
//
// The GUI thread is started with the first application and never ends: Qt takes the first
// thread that creates an application as its main thread for the life of the process, and keeps
// a per-thread record of it in objects that outlive every application (its plugin loaders, for
// the platform and input-context plugins, destroyed only among Qt's global objects at exit).
// Ending the thread frees that record under them, and an application started later on another
// thread would not be on Qt's main thread. So each application (a session) runs on this one
// thread; between sessions, and after the last one, the thread waits idle.
struct OwnApplication {
    std::mutex mutex;
    std::condition_variable changed;  // any field below changed
    bool threadStarted = false;
    std::thread::id threadId;                      // of the GUI thread, once started
    std::optional<std::string> requestedPlatform;  // a session to start, for the GUI thread
    QApplication* app = nullptr;                   // while the session's event loop runs
    bool running = false;                          // a session requested and not yet finished
    uint64_t sessionsEnded = 0;
    bool shutDown = false;  // start no session (until resumed)
    int tasks = 0;          // queued to `app` by other threads and not yet settled
    // The display check's connection of the latest session that started, kept open: when an
    // application ends (in a Qt program, with its last window) the X server must not reset
    // for want of clients under the check of the next session (see display_probe.h).
    DisplayConnection display;
    bool exitShutdownRegistered = false;
    // Set once, when the module is first attached: the process had Qt loaded before the module
    // (a Qt program). There a session ends as soon as its last window has closed, so that the
    // program may create its own application (only one can exist at a time).
    std::optional<bool> clientHasQt;
};

// Never destroyed: the idle GUI thread waits on it until the process ends, after every static
// object is gone (a condition variable destroyed under a waiter would hang the exit).
OwnApplication& g_own = *new OwnApplication;

void ShutdownAtExit(void*) { ShutdownUserInterface(); }

// At process exit the library's application must end before Qt's global objects are destroyed
// under it: exit handlers run in the reverse order of their registration, and Qt registers the
// destruction of a global object when it first uses it. A single registration made when the
// application starts would run after the destruction of everything Qt sets up later for the
// first window of a kind (a dialog's widgets, fonts and text shaping, created at its first
// paint and while the user works in it). So the shutdown is registered when the application
// has started (after its warm-up, see GuiThreadMain), then again after the first paint of the
// first window of each kind and when that window closes: a handful of registrations for the
// life of the process, however many windows it shows. Later windows of a kind use what the
// first one set up. The handler is registered for this module (its DSO handle), so that no
// exit handler could be left pointing into unmapped code (the library never unloads the
// module, though). Ending the application leaves the GUI thread alive (see OwnApplication).
void RegisterExitShutdown() { __cxa_atexit(ShutdownAtExit, nullptr, &__dso_handle); }

// Registers the exit shutdown once more after a window's first paint, which is where Qt sets
// up its font and text-shaping globals: a process that exits while the window is open then
// ends the library's application before those are destroyed under it.
class ExitShutdownAfterFirstPaint : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [] { RegisterExitShutdown(); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool queued_ = false;
};

bool OnOwnGuiThread();

// The kinds of window (class names) the library's own application has shown; used only on its
// GUI thread.
std::vector<std::string> g_windowKindsShown;

// Whether `dialog` is the first window of its kind on the library's own GUI thread (and notes
// its kind). A client's own application needs no exit shutdown.
bool FirstOfItsKind(const QDialog& dialog) {
    if (!OnOwnGuiThread()) return false;
    std::string kind = dialog.metaObject()->className();
    if (std::find(g_windowKindsShown.begin(), g_windowKindsShown.end(), kind) !=
        g_windowKindsShown.end()) {
        return false;
    }
    g_windowKindsShown.push_back(std::move(kind));
    return true;
}

// One session on the GUI thread: the application lives on its stack from construction to
// destruction, as Qt wants (one thread creates, runs and destroys it).
void RunSession(std::string platform) {
    std::string program = "Dalvex";
    std::string option = "-platform";
    char* argv[] = {program.data(), option.data(), platform.data(), nullptr};
    int argc = 3;
    {
        // QApplication applies the environment's locale to the whole process (setlocale),
        // which would change how the client's own C library formats and reads numbers. The
        // client's locale is put back at once.
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string clientLocale = current != nullptr ? current : "C";
        QApplication app(argc, argv);
        std::setlocale(LC_ALL, clientLocale.c_str());
        // Closing the last box must not end the application: it lives until shutdown.
        QApplication::setQuitOnLastWindowClosed(false);
        // Renders a box once, unseen, so that Qt sets up the globals a box needs (style, fonts,
        // text shaping) now, before the exit shutdown is registered; see RegisterExitShutdown.
        {
            QMessageBox warmUp(QMessageBox::Critical, QString::fromUtf8(kErrorCaption),
                               QString::fromUtf8(kSuccessText), QMessageBox::Ok);
            warmUp.grab();
        }
        {
            std::lock_guard lock(g_own.mutex);
            g_own.app = &app;
        }
        g_own.changed.notify_all();
        QApplication::exec();
        {
            std::lock_guard lock(g_own.mutex);
            g_own.app = nullptr;
        }
        // Destroying the application drops the tasks still queued to it; their callers are
        // told so by the dropped tasks.
    }
}

// The GUI thread: runs the sessions asked for, one at a time, for the life of the process.
void GuiThreadMain() {
    std::unique_lock lock(g_own.mutex);
    for (;;) {
        g_own.changed.wait(lock, [] { return g_own.requestedPlatform.has_value(); });
        std::string platform = std::move(*g_own.requestedPlatform);
        g_own.requestedPlatform.reset();
        lock.unlock();
        RunSession(std::move(platform));
        lock.lock();
        ++g_own.sessionsEnded;
        g_own.running = false;
        g_own.changed.notify_all();
    }
}

// Starts the library's own application and waits until it runs. Called with g_own.mutex held
// (by `lock`), when no application exists. Null when no GUI is possible or after shutdown.
QApplication* StartOwnApplication(std::unique_lock<std::mutex>& lock) {
    if (g_own.shutDown) return nullptr;
    // The display check's connection stays open until Qt has connected (see display_probe.h).
    DisplayConnection probe;
    std::optional<std::string> platform = ChooseGuiPlatform(PlatformPluginInstalled, &probe);
    if (!platform) return nullptr;
    if (!g_own.threadStarted) {
        try {
            std::thread thread(GuiThreadMain);
            g_own.threadId = thread.get_id();
            thread.detach();  // it never ends; see OwnApplication
        } catch (...) {
            // The system refused the thread (a process limit, no memory): no window can be
            // shown, so the caller takes the path without a GUI.
            return nullptr;
        }
        g_own.threadStarted = true;
    }
    g_own.requestedPlatform = std::move(*platform);
    g_own.running = true;
    g_own.changed.notify_all();
    g_own.changed.wait(lock, [] { return g_own.app != nullptr || !g_own.running; });
    if (g_own.app != nullptr) g_own.display.Adopt(probe);
    // Later sessions find what Qt set up for the first one in place.
    if (g_own.app != nullptr && !g_own.exitShutdownRegistered) {
        g_own.exitShutdownRegistered = true;
        RegisterExitShutdown();
    }
    return g_own.app;
}

// A task queued to the library's own application has settled. In a Qt program, the session
// ends with its last window, and the window call returns only once the application is gone:
// the program may create its own QApplication right after (two cannot exist at once).
void OwnTaskSettled() {
    std::unique_lock lock(g_own.mutex);
    if (--g_own.tasks > 0 || !g_own.clientHasQt.value_or(false) || g_own.app == nullptr) return;
    QMetaObject::invokeMethod(
        g_own.app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    g_own.app = nullptr;  // no new task goes to it: the next window starts a new session
    const uint64_t ended = g_own.sessionsEnded;
    g_own.changed.wait(lock, [ended] { return g_own.sessionsEnded != ended; });
}

GuiOutcome RunOnGui(const std::function<void()>& task) {
    std::unique_lock lock(g_own.mutex);
    // The library's GUI thread itself, while its application is being destroyed.
    if (g_own.running && g_own.app == nullptr && std::this_thread::get_id() == g_own.threadId) {
        return GuiOutcome::kNoGui;
    }
    // An own application still starting or already ending: wait until it runs or is gone.
    g_own.changed.wait(lock, [] { return g_own.app != nullptr || !g_own.running; });
    QApplication* target = g_own.app;
    bool callerIsGuiThread = target != nullptr && std::this_thread::get_id() == g_own.threadId;
    if (target == nullptr) {
        if (QCoreApplication* existing = QCoreApplication::instance()) {
            // A client's own application; widgets need a QApplication.
            target = qobject_cast<QApplication*>(existing);
            if (target == nullptr) return GuiOutcome::kNoGui;
            callerIsGuiThread = target->thread() == QThread::currentThread();
        } else {
            target = StartOwnApplication(lock);
            if (target == nullptr) return GuiOutcome::kNoGui;
        }
    }
    if (callerIsGuiThread) {
        lock.unlock();
        task();
        return GuiOutcome::kRan;
    }
    // Not make_shared: its type tag is a GNU unique symbol, which would keep the library
    // from ever being unloaded.
    std::shared_ptr<Handover> handover(new Handover);
    std::unique_lock handoverLock(handover->mutex);
    const bool own = target == g_own.app;
    if (own) ++g_own.tasks;
    {
        std::lock_guard order(g_taskHandover);
        QMetaObject::invokeMethod(target, QueuedTask(handover, task), Qt::QueuedConnection);
    }
    lock.unlock();
    handover->settled.wait(handoverLock,
                           [&] { return handover->state != Handover::State::kQueued; });
    handoverLock.unlock();
    if (own) OwnTaskSettled();
    if (handover->error) std::rethrow_exception(handover->error);
    return handover->state == Handover::State::kRan ? GuiOutcome::kRan : GuiOutcome::kDropped;
}

// Whether the caller is the library's own GUI thread.
bool OnOwnGuiThread() {
    std::lock_guard lock(g_own.mutex);
    return g_own.app != nullptr && std::this_thread::get_id() == g_own.threadId;
}

// Shuts the interface down when the module is unloaded (at exit the registered shutdown has
// done so already).
struct UnloadGuard {
    UnloadGuard() = default;
    UnloadGuard(const UnloadGuard&) = delete;
    UnloadGuard& operator=(const UnloadGuard&) = delete;
    ~UnloadGuard() { ShutdownUserInterface(); }
} g_unloadGuard;

}  // namespace

void SetOwnerWindow(std::uintptr_t window) { g_owner.store(window); }

GuiOutcome RunOnGuiThread(const std::function<void()>& task) { return RunOnGui(task); }

int ExecWithOwner(QDialog& dialog) {
    const std::uintptr_t owner = g_owner.load();
    std::unique_ptr<QWindow> foreignOwner;
    if (owner != 0 && dialog.parentWidget() == nullptr) {
        if (QWidget* parent = QWidget::find(static_cast<WId>(owner))) {
            dialog.setParent(parent, dialog.windowFlags());
        } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // A window of another toolkit or process: the box stays above it as its transient.
            dialog.winId();  // creates the native window that takes the transient parent
            foreignOwner.reset(QWindow::fromWinId(static_cast<WId>(owner)));
            if (foreignOwner && dialog.windowHandle() != nullptr) {
                dialog.windowHandle()->setTransientParent(foreignOwner.get());
            }
        }
    }
    struct ForgetForeignOwner {
        QDialog& dialog;
        const std::unique_ptr<QWindow>& owner;
        ~ForgetForeignOwner() {
            if (owner && dialog.windowHandle() != nullptr) {
                dialog.windowHandle()->setTransientParent(nullptr);
            }
        }
    } forget{dialog, foreignOwner};
    const bool firstOfItsKind = FirstOfItsKind(dialog);
    ExitShutdownAfterFirstPaint afterPaint;
    if (firstOfItsKind) dialog.installEventFilter(&afterPaint);
    const int result = dialog.exec();
    if (firstOfItsKind) RegisterExitShutdown();  // after what Qt set up while it was open
    return result;
}

int32_t ShowErrorBox(const std::string& text) {
    int32_t result = 0;
    const GuiOutcome outcome = RunOnGui([&] {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kErrorCaption),
                        QString::fromStdString(text), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);  // the text is shown as it is, never as markup
        result = ExecWithOwner(box) == QMessageBox::Ok ? 1 : 0;
    });
    return outcome == GuiOutcome::kNoGui ? kUiNoGui : result;
}

void PumpCallerEvents() {
    bool pump = false;
    {
        std::lock_guard lock(g_own.mutex);
        if (g_own.running) {
            pump = g_own.app != nullptr && std::this_thread::get_id() == g_own.threadId;
        } else if (QCoreApplication* app = QCoreApplication::instance()) {
            pump = app->thread() == QThread::currentThread();
        }
    }
    if (pump) QCoreApplication::processEvents();
}

void ShutdownUserInterface() {
    std::unique_lock lock(g_own.mutex);
    g_own.shutDown = true;
    const bool callerIsGuiThread =
        g_own.threadStarted && std::this_thread::get_id() == g_own.threadId;
    // Lets an application still starting come up, so that it can be told to end (not on its
    // own thread, which would wait for itself).
    if (!callerIsGuiThread) {
        g_own.changed.wait(lock, [] { return g_own.app != nullptr || !g_own.running; });
    }
    if (g_own.app != nullptr) {
        // Ends the event loops of the GUI thread, the modal loops of open boxes included.
        QMetaObject::invokeMethod(
            g_own.app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    // The session ends and its application is destroyed; the thread stays, idle. (When the
    // process exits from inside a window of the library, the GUI thread is the caller.)
    if (!callerIsGuiThread) g_own.changed.wait(lock, [] { return !g_own.running; });
}

void ResumeUserInterface(bool clientHasQt) {
    std::lock_guard lock(g_own.mutex);
    g_own.shutDown = false;
    if (!g_own.clientHasQt) g_own.clientHasQt = clientHasQt;
}

}  // namespace dalvex
