// ExibeMsgErro as clients see it: with and without a display, from a program without a Qt
// application (the library runs its own GUI thread) and from a Qt program, and the library's
// GUI thread ending at exit and at unload.
//
// Every case runs in a child process of its own (this binary again, told which scenario to
// play by DALVEX_MESSAGE_BOX_SCENARIO): the environment that decides about the display must
// be set before the library first looks at it, only one QApplication can ever exist in a
// process, and a missing display must be shown not to abort the process. A scenario prints
// what it saw, one tab-separated record a line; the test asserts on those records, on the
// child's standard error and on its exit status (non-zero also for a sanitizer report).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/x_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kScenarioVariable = "DALVEX_MESSAGE_BOX_SCENARIO";
constexpr const char* kOwnerVariable = "DALVEX_TEST_OWNER";
constexpr const char* kSuccessText = "Operação realizada com sucesso.";
constexpr auto kBoxDeadline = 120s;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// ---------------------------------------------------------------------------------------------
// Scenario side: runs in the child.

// Boxes a program without Qt shows after its first two.
constexpr int kMoreBoxes = 4;

// Exit handlers without an object registered from the library's user-interface module (its
// exit shutdown; the destructors of its static objects come with their object). This binary
// exports its own definition of the C++ runtime's registration, which every library in the
// process then calls; it counts and hands each call on to the runtime.
std::atomic<int> g_moduleExitHandlers{0};

}  // namespace

extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso) {
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    Dl_info info;
    if (argument == nullptr && dladdr(reinterpret_cast<void*>(handler), &info) != 0 &&
        info.dli_fname != nullptr && std::strstr(info.dli_fname, "libDalvexUi") != nullptr) {
        g_moduleExitHandlers.fetch_add(1);
    }
    return next(handler, argument, dso);
}

namespace {

// Set by a scenario: every thread creation from then on is refused, as the system does at a
// process limit.
std::atomic<bool> g_refuseThreads{false};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_refuseThreads.load()) return EAGAIN;
    return next(thread, attributes, start, argument);
}

namespace {

void Emit(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string WindowId(WId id) { return std::to_string(static_cast<unsigned long long>(id)); }

// Looks for a visible message box among the application's windows and reports what it shows
// and who owns it; with `answer`, clicks its OK button. Runs on the application's thread.
bool InspectBox(bool answer) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible()) continue;
        std::string owner = "none";
        if (QWidget* parent = box->parentWidget()) {
            owner = "parent:" + WindowId(parent->winId());
        } else if (box->windowHandle() != nullptr && box->windowHandle()->transientParent()) {
            owner = "transient:" + WindowId(box->windowHandle()->transientParent()->winId());
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        Emit({"box", box->windowTitle().toStdString(), box->text().toStdString(),
              box->icon() == QMessageBox::Critical ? "critical" : "other",
              std::to_string(box->buttons().size()), ok != nullptr ? "ok" : "no-ok",
              box->textFormat() == Qt::PlainText ? "plain" : "rich",
              box->isModal() ? "modal" : "modeless", owner});
        if (answer && ok != nullptr) ok->click();
        return true;
    }
    return false;
}

// Watches the boxes of the library's own application from that application's thread: Qt runs
// StartBoxWatch when an application is constructed, and it starts a timer there. (Reaching that
// application from a thread of the test's would race with its construction.)
struct BoxWatch {
    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool answer = true;  // click OK on every box; otherwise report the first box only
    int seen = 0;
} g_watch;

void StartBoxWatch() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        bool answer;
        {
            std::lock_guard lock(g_watch.mutex);
            answer = g_watch.answer;
        }
        if (!InspectBox(answer)) return;
        if (!answer) timer->stop();
        {
            std::lock_guard lock(g_watch.mutex);
            ++g_watch.seen;
        }
        g_watch.changed.notify_all();
    });
    timer->start(20);
}

void WatchLibraryBoxes(bool answer) {
    {
        std::lock_guard lock(g_watch.mutex);
        g_watch.answer = answer;
    }
    qAddPreRoutine(StartBoxWatch);
}

HWND OwnerFromEnvironment() {
    const char* owner = std::getenv(kOwnerVariable);
    return reinterpret_cast<HWND>(
        static_cast<std::uintptr_t>(owner != nullptr ? std::strtoull(owner, nullptr, 10) : 0));
}

void EmitLastError() {
    char text[101];
    ObtemMsgErro(text);
    Emit({"msg", text});
}

// No Qt application in the process: one call from the main thread, one from another thread,
// then more boxes, which must not register more exit handlers than the first one did.
int ScenarioNonQtClient() {
    const HWND owner = OwnerFromEnvironment();
    WatchLibraryBoxes(true);
    Emit({"result", std::to_string(ExibeMsgErro(owner))});
    int32_t fromOtherThread = 0;
    std::thread caller([&] { fromOtherThread = ExibeMsgErro(owner); });
    caller.join();
    Emit({"result", std::to_string(fromOtherThread)});
    Emit({"exit-handlers", std::to_string(g_moduleExitHandlers.load())});
    for (int i = 0; i < kMoreBoxes; ++i) Emit({"result", std::to_string(ExibeMsgErro(owner))});
    Emit({"exit-handlers", std::to_string(g_moduleExitHandlers.load())});
    EmitLastError();
    return 0;  // exits with the library's GUI thread still running
}

// The process exits while a box of the library is open and its caller waits for it: the box
// is taken down and the library's GUI thread ends, instead of exit hanging or crashing.
int ScenarioExitWithOpenBox() {
    WatchLibraryBoxes(false);
    std::thread([] { ExibeMsgErro(nullptr); }).detach();
    std::unique_lock lock(g_watch.mutex);
    const bool shown =
        g_watch.changed.wait_for(lock, kBoxDeadline, [] { return g_watch.seen > 0; });
    Emit({"shown", shown ? "yes" : "no"});
    return 0;
}

// No display, or nothing the library may show a window on.
int ScenarioHeadless() {
    Emit({"result", std::to_string(ExibeMsgErro(nullptr))});
    EmitLastError();
    return 0;
}

// A Qt program: its main window owns the boxes; one call from the application's thread, one
// from a worker thread while the application's thread runs its event loop.
int ScenarioQtClient(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("client");
    window.resize(200, 100);
    window.show();
    const HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.winId()));
    Emit({"window", WindowId(window.winId())});

    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] { InspectBox(true); });
    answerer.start(20);
    QTimer::singleShot(kBoxDeadline, [] { QApplication::exit(2); });

    std::thread worker;
    int32_t fromWorker = 0;
    QTimer::singleShot(0, [&] {
        Emit({"result", std::to_string(ExibeMsgErro(owner))});
        worker = std::thread([&] {
            fromWorker = ExibeMsgErro(owner);
            QMetaObject::invokeMethod(
                &app, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        });
    });
    const int loop = QApplication::exec();
    if (worker.joinable()) worker.join();
    Emit({"result", std::to_string(fromWorker)});
    return loop;
}

// Holds a window of its own for another process until its standard input is closed.
int ScenarioWindowHolder(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(200, 100);
    window.show();
    QApplication::processEvents();
    Emit({"window", WindowId(window.winId())});
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(path) != std::string::npos) return true;
    }
    return false;
}

// Copies the library this binary links, with its user-interface module beside it, into a new
// directory made from the mkdtemp() pattern `directory`: the path of the copy, or empty when
// that fails.
std::string PrivateLibraryCopy(char* directory) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ExibeMsgErro), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    if (mkdtemp(directory) == nullptr) return {};
    const std::string copy = std::string(directory) + "/libDalvexCopy.so";
    std::filesystem::copy_file(info.dli_fname, copy);
    std::filesystem::copy_file(
        std::filesystem::path(info.dli_fname).parent_path() / "libDalvexUi.so",
        std::string(directory) + "/libDalvexUi.so");
    return copy;
}

// Loads a private copy of the library (a separate instance beside the one this binary links)
// with its user-interface module beside it, shows a box through it and unloads it.
int ScenarioUnload() {
    char directory[] = "/tmp/dalvex-unload-XXXXXX";
    const std::string copy = PrivateLibraryCopy(directory);
    if (copy.empty()) return 3;

    // A sanitizer's own background thread starts with the first thread: let it exist first.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    auto show = reinterpret_cast<int32_t (*)(HWND)>(dlsym(library, "ExibeMsgErro"));
    if (show == nullptr) return 3;
    WatchLibraryBoxes(true);
    Emit({"result", std::to_string(show(nullptr))});
    std::filesystem::remove_all(directory);  // the mappings stay; /proc/self/maps still names them
    dlclose(library);
    const bool kept = Mapped(copy);
    if (kept) {
        Emit({"unload", "kept"});
    } else {
        Emit({"unload", "unloaded", std::to_string(threadsBefore), std::to_string(ThreadCount()),
              QCoreApplication::instance() == nullptr ? "no-app" : "app"});
    }
    return 0;
}

// Loads a private copy of the library with its module beside it, shows a box, unloads it, loads
// it again and shows a box again: a library loaded again works like a fresh one.
int ScenarioReload() {
    char directory[] = "/tmp/dalvex-reload-XXXXXX";
    const std::string copy = PrivateLibraryCopy(directory);
    if (copy.empty()) return 3;
    WatchLibraryBoxes(true);
    for (int load = 0; load < 2; ++load) {
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 3;
        auto show = reinterpret_cast<int32_t (*)(HWND)>(dlsym(library, "ExibeMsgErro"));
        if (show == nullptr) return 3;
        Emit({"result", std::to_string(show(nullptr))});
        dlclose(library);
        Emit({"unload", Mapped(copy) ? "kept" : "unloaded"});
    }
    std::filesystem::remove_all(directory);
    return 0;
}

// Loads a private copy of the library from a directory without the user-interface module, and
// asks it for a box and for the configuration dialog.
int ScenarioModuleMissing() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ExibeMsgErro), &info) == 0 || info.dli_fname == nullptr) {
        return 3;
    }
    char directory[] = "/tmp/dalvex-nomodule-XXXXXX";
    if (mkdtemp(directory) == nullptr) return 3;
    const std::string copy = std::string(directory) + "/libDalvexCopy.so";
    std::filesystem::copy_file(info.dli_fname, copy);
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    auto show = reinterpret_cast<int32_t (*)(HWND)>(dlsym(library, "ExibeMsgErro"));
    auto configure = reinterpret_cast<bool (*)(int32_t, HWND)>(dlsym(library, "ConfiguraBalanca"));
    auto lastError = reinterpret_cast<void (*)(char*)>(dlsym(library, "ObtemMsgErro"));
    if (show == nullptr || configure == nullptr || lastError == nullptr) return 3;
    Emit({"result", std::to_string(show(nullptr))});
    Emit({"configure", configure(0, nullptr) ? "true" : "false"});
    char text[101];
    lastError(text);
    Emit({"msg", text});
    std::filesystem::remove_all(directory);
    return 0;
}

// A Qt program that lets the library show a box before it has an application of its own, then
// creates its application and runs a timer in it. A watchdog ends a hung process.
int ScenarioQtAppAfterLibraryBox(int argc, char** argv) {
    WatchLibraryBoxes(true);
    Emit({"result", std::to_string(ExibeMsgErro(nullptr))});
    alarm(60);
    QApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(50, [&] {
        fired = true;
        QApplication::exit(0);
    });
    const int loop = QApplication::exec();
    Emit({"timer", fired ? "fired" : "silent", std::to_string(loop)});
    // The library still shows its boxes, now on the program's own application.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] { InspectBox(true); });
    answerer.start(20);
    Emit({"result", std::to_string(ExibeMsgErro(nullptr))});
    return 0;
}

// The system refuses the library's GUI thread: the box goes to standard error instead.
int ScenarioGuiThreadRefused() {
    g_refuseThreads.store(true);
    Emit({"result", std::to_string(ExibeMsgErro(nullptr))});
    g_refuseThreads.store(false);
    return 0;
}

int RunScenario(const std::string& name, int argc, char** argv) {
    if (name == "gui-thread-refused") return ScenarioGuiThreadRefused();
    if (name == "qt-app-after-library-box") return ScenarioQtAppAfterLibraryBox(argc, argv);
    if (name == "non-qt-client") return ScenarioNonQtClient();
    if (name == "headless") return ScenarioHeadless();
    if (name == "exit-with-open-box") return ScenarioExitWithOpenBox();
    if (name == "qt-client") return ScenarioQtClient(argc, argv);
    if (name == "window-holder") return ScenarioWindowHolder(argc, argv);
    if (name == "unload") return ScenarioUnload();
    if (name == "reload") return ScenarioReload();
    if (name == "module-missing") return ScenarioModuleMissing();
    return 99;
}

// ---------------------------------------------------------------------------------------------
// Test side: starts the children.

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

const EnvironmentChanges kNoDisplay = {{"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"WAYLAND_SOCKET", std::nullopt},
                                       {"QT_QPA_PLATFORM", std::nullopt},
                                       {"XDG_SESSION_TYPE", std::nullopt}};

EnvironmentChanges With(EnvironmentChanges base, const EnvironmentChanges& changes) {
    for (const auto& [name, value] : changes) base[name] = value;
    return base;
}

struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;
    std::string out;
    std::string err;

    std::vector<std::vector<std::string>> Records(const std::string& kind) const {
        std::vector<std::vector<std::string>> records;
        for (const std::string& line : Split(out, '\n')) {
            std::vector<std::string> fields = Split(line, '\t');
            if (!fields.empty() && fields[0] == kind) records.push_back(fields);
        }
        return records;
    }
    std::string Describe() const {
        return "exit " + std::to_string(exitCode) + ", signal " + std::to_string(signal) +
               "\n--- stdout\n" + out + "--- stderr\n" + err;
    }
};

// A child process with pipes on its standard input, output and error.
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const EnvironmentChanges& changes) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : changes) {
            if (value) {
                variables[name] = *value;
            } else {
                variables.erase(name);
            }
        }
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& argument : args) argv.push_back(argument.data());
        argv.push_back(nullptr);

        // The child is killed with the test process (PR_SET_PDEATHSIG), so that no server or
        // scenario outlives an interrupted run. An exec failure comes back through `report`.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            execvpe(argv[0], argv.data(), envp.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
            _exit(127);
        }
        close(report[1]);
        if (pid_ < 0) {
            spawnError_ = errno;
        } else if (read(report[0], &spawnError_, sizeof spawnError_) == sizeof spawnError_) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        close(report[0]);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseInput();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    int SpawnError() const { return spawnError_; }
    pid_t Pid() const { return pid_; }

    // The next line of the child's standard output (without its line feed), or nullopt when
    // none came before the deadline.
    std::optional<std::string> ReadLine(std::chrono::steady_clock::duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const std::size_t end = result_.out.find('\n'); end != std::string::npos) {
                std::string line = result_.out.substr(0, end);
                consumed_ += line + "\n";
                result_.out.erase(0, end + 1);
                return line;
            }
            if (!Pump(deadline)) return std::nullopt;
        }
    }

    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Waits for the child to end (killing it after `timeout`) and returns what it did.
    ChildResult Finish(std::chrono::steady_clock::duration timeout = 120s) {
        CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            if (!Pump(deadline)) break;
        }
        if (pid_ > 0) {
            int status = 0;
            if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
        }
        result_.out = consumed_ + result_.out;
        return result_;
    }

  private:
    // Moves what is available from the pipes into the result; false at the deadline or when
    // both pipes are closed.
    bool Pump(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || (out_ < 0 && err_ < 0)) return false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        int* ends[2] = {&out_, &err_};
        std::string* sinks[2] = {&result_.out, &result_.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(*ends[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(*ends[i]);
                *ends[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int spawnError_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
    ChildResult result_;
    std::string consumed_;  // output lines already handed out by ReadLine
};

// `variable`'s value with `option` added (options are ':'-separated; a later one wins).
std::string WithOption(const char* variable, const std::string& option) {
    const char* options = std::getenv(variable);
    if (options == nullptr || *options == '\0') return option;
    return std::string(options) + ":" + option;
}

// A scenario's environment; under the sanitizers it also gets the suppressions for reports
// inside the third-party libraries Qt loads, and ThreadSanitizer looks only at what instrumented
// code does (Qt's own threads, such as its D-Bus thread on X11, synchronise in ways it cannot
// see).
EnvironmentChanges ScenarioEnvironment(const std::string& scenario, EnvironmentChanges changes) {
    changes[kScenarioVariable] = scenario;
    const std::string tests = DALVEX_TESTS_SOURCE_DIR;
    changes["ASAN_OPTIONS"] = WithOption("ASAN_OPTIONS", "suppressions=" + tests + "/asan.supp");
    changes["LSAN_OPTIONS"] = WithOption("LSAN_OPTIONS", "suppressions=" + tests + "/lsan.supp");
    changes["TSAN_OPTIONS"] = WithOption("TSAN_OPTIONS", "ignore_noninstrumented_modules=1");
    return changes;
}

ChildResult RunScenarioChild(const std::string& scenario, const EnvironmentChanges& changes) {
    Child child({"/proc/self/exe"}, ScenarioEnvironment(scenario, changes));
    EXPECT_TRUE(child.Started()) << std::strerror(child.SpawnError());
    return child.Finish();
}

// The records every scenario that answered its boxes must show: each box as ExibeMsgErro
// promises it (with the given owner), each call returning 1, and the success text left in
// the last-error text. Nothing went to standard error as a box.
void ExpectAnsweredBoxes(const ChildResult& result, std::size_t calls, const std::string& owner) {
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    const auto boxes = result.Records("box");
    ASSERT_EQ(boxes.size(), calls) << result.Describe();
    for (const auto& box : boxes) {
        EXPECT_EQ(box, (std::vector<std::string>{"box", "Erro", kSuccessText, "critical", "1", "ok",
                                                 "plain", "modal", owner}))
            << result.Describe();
    }
    const auto results = result.Records("result");
    ASSERT_EQ(results.size(), calls) << result.Describe();
    for (const auto& record : results) EXPECT_EQ(record[1], "1") << result.Describe();
    EXPECT_EQ(result.err.find("Erro:"), std::string::npos) << result.Describe();
}

// The library registers its exit shutdown when its application starts and around the first
// box (see the user-interface module); later boxes register nothing more.
void ExpectExitHandlersOnlyForTheFirstBox(const ChildResult& result) {
    const auto counts = result.Records("exit-handlers");
    ASSERT_EQ(counts.size(), 2u) << result.Describe();
    EXPECT_GE(std::stoi(counts[0][1]), 1) << result.Describe();
    EXPECT_LE(std::stoi(counts[0][1]), 3) << result.Describe();
    EXPECT_EQ(counts[1][1], counts[0][1]) << result.Describe();
}

// ---------------------------------------------------------------------------------------------
// Without a display.

TEST(MessageBoxWithoutDisplay, WritesTheTextToStandardErrorAndNeverAborts) {
    const std::string unusedDisplay = ":4093";
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X4093"));
    char runtime[] = "/tmp/dalvex-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const struct {
        const char* name;
        EnvironmentChanges changes;
    } cases[] = {
        {"no display variables", {}},
        {"X display that does not answer", {{"DISPLAY", unusedDisplay}}},
        {"X11 asked for without a display", {{"QT_QPA_PLATFORM", "xcb"}}},
        {"X11 asked for, display does not answer",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", unusedDisplay}}},
        {"Wayland socket that does not exist",
         {{"WAYLAND_DISPLAY", "wayland-dalvex"}, {"XDG_RUNTIME_DIR", runtime}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunScenarioChild("headless", With(kNoDisplay, c.changes));
        EXPECT_EQ(result.exitCode, 0) << result.Describe();
        EXPECT_EQ(result.err, std::string("Erro: ") + kSuccessText + "\n") << result.Describe();
        EXPECT_EQ(result.Records("result"),
                  (std::vector<std::vector<std::string>>{{"result", "1"}}))
            << result.Describe();
        // The success text stays in place for the next reader.
        EXPECT_EQ(result.Records("msg"),
                  (std::vector<std::vector<std::string>>{{"msg", kSuccessText}}))
            << result.Describe();
    }
    rmdir(runtime);
}

// ---------------------------------------------------------------------------------------------
// Offscreen platform: windows without any display server.

TEST(MessageBoxOffscreen, ProgramWithoutQtGetsTheBoxOnTheLibrarysGuiThread) {
    const ChildResult result =
        RunScenarioChild("non-qt-client", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ExpectAnsweredBoxes(result, 2 + kMoreBoxes, "none");
    ExpectExitHandlersOnlyForTheFirstBox(result);
    EXPECT_EQ(result.Records("msg"), (std::vector<std::vector<std::string>>{{"msg", kSuccessText}}))
        << result.Describe();
}

void ExpectCleanExitWithOpenBox(const ChildResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_EQ(result.Records("shown"), (std::vector<std::vector<std::string>>{{"shown", "yes"}}))
        << result.Describe();
}

TEST(MessageBoxOffscreen, ExitWithABoxOpenTakesTheBoxDownAndEnds) {
    ExpectCleanExitWithOpenBox(RunScenarioChild(
        "exit-with-open-box", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}})));
}

void ExpectQtClientBoxesOwnedByItsWindow(const ChildResult& result) {
    const auto window = result.Records("window");
    ASSERT_EQ(window.size(), 1u) << result.Describe();
    ExpectAnsweredBoxes(result, 2, "parent:" + window[0][1]);
}

TEST(MessageBoxOffscreen, QtProgramGetsTheBoxOnItsOwnThreadOwnedByItsWindow) {
    ExpectQtClientBoxesOwnedByItsWindow(
        RunScenarioChild("qt-client", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}})));
}

// The library's application ends at unload. The module's GUI thread stays, idle (Qt keeps the
// first thread that ran an application as its main thread for good): one thread more than
// before the load, and none running an application.
TEST(MessageBoxOffscreen, UnloadingTheLibraryEndsItsApplication) {
    const ChildResult result =
        RunScenarioChild("unload", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_EQ(result.Records("result"), (std::vector<std::vector<std::string>>{{"result", "1"}}))
        << result.Describe();
    EXPECT_EQ(result.err.find("Erro:"), std::string::npos) << result.Describe();
    const auto unload = result.Records("unload");
    ASSERT_EQ(unload.size(), 1u) << result.Describe();
    if (unload[0][1] == "kept") {
        GTEST_SKIP() << "the dynamic loader keeps libDalvex.so mapped after dlclose (it defines "
                        "GNU unique symbols), so only the exit path ends its application here";
    }
    ASSERT_EQ(unload[0].size(), 5u) << result.Describe();
    EXPECT_EQ(std::stoi(unload[0][3]), std::stoi(unload[0][2]) + 1)
        << "threads before loading and after unloading\n"
        << result.Describe();
    EXPECT_EQ(unload[0][4], "no-app") << result.Describe();
}

// A library loaded again after an unload shows its windows like a fresh one, on the same GUI
// thread (an application on another thread would not be on Qt's main thread: Qt warns so).
TEST(MessageBoxOffscreen, LibraryLoadedAgainShowsItsWindows) {
    const ChildResult result =
        RunScenarioChild("reload", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    const auto unload = result.Records("unload");
    ASSERT_EQ(unload.size(), 2u) << result.Describe();
    if (unload[0][1] == "kept") {
        GTEST_SKIP() << "the dynamic loader keeps libDalvex.so mapped after dlclose";
    }
    ExpectAnsweredBoxes(result, 2, "none");
    EXPECT_EQ(result.err.find("main() thread"), std::string::npos) << result.Describe();
}

// A Qt program lets the library show a box before it creates its own QApplication: the
// library's application has ended when the call returns, so the program's own runs (its timer
// fires) and later boxes are shown on it.
TEST(MessageBoxOffscreen, QtProgramCreatesItsApplicationAfterALibraryBox) {
    const ChildResult result = RunScenarioChild(
        "qt-app-after-library-box", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_EQ(result.Records("timer"),
              (std::vector<std::vector<std::string>>{{"timer", "fired", "0"}}))
        << result.Describe();
    ExpectAnsweredBoxes(result, 2, "none");
}

TEST(MessageBoxOffscreen, WithoutTheModuleBoxesGoToStandardErrorWithTheReason) {
    const ChildResult result =
        RunScenarioChild("module-missing", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_EQ(result.Records("result"), (std::vector<std::vector<std::string>>{{"result", "1"}}))
        << result.Describe();
    EXPECT_EQ(result.Records("configure"),
              (std::vector<std::vector<std::string>>{{"configure", "false"}}))
        << result.Describe();
    EXPECT_EQ(result.Records("msg"),
              (std::vector<std::vector<std::string>>{
                  {"msg", "Erro criando formulário de configuração da balança."}}))
        << result.Describe();
    // The reason once, then both boxes in their headless form.
    const std::vector<std::string> lines = Split(result.err, '\n');
    ASSERT_EQ(lines.size(), 5u) << result.Describe();
    EXPECT_TRUE(lines[0].starts_with("Dalvex: a interface gráfica não pôde ser carregada (") &&
                lines[0].find("libDalvexUi.so") != std::string::npos)
        << result.Describe();
    EXPECT_EQ(lines[1], std::string("Erro: ") + kSuccessText);
    EXPECT_EQ(lines[2] + "\n" + lines[3] + "\n" + lines[4],
              "Erro: Erro criando formulário. \nFeche este formulário e tente abri-lo novamente\n"
              "Se o erro persistir o aplicativo deverá ser encerrado");
}

TEST(MessageBoxOffscreen, WithoutAThreadForItsWindowsTheBoxGoesToStandardError) {
    const ChildResult result = RunScenarioChild(
        "gui-thread-refused", With(kNoDisplay, {{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_EQ(result.Records("result"), (std::vector<std::vector<std::string>>{{"result", "1"}}))
        << result.Describe();
    EXPECT_NE(result.err.find(std::string("Erro: ") + kSuccessText + "\n"), std::string::npos)
        << result.Describe();
}

// ---------------------------------------------------------------------------------------------
// A real X server.

class MessageBoxOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_FALSE(server_.Display().empty()) << "Xvfb did not come up";
    }
    EnvironmentChanges Environment() const {
        return With(kNoDisplay, {{"DISPLAY", server_.Display()}});
    }

    dalvex::testing::XServer server_;
};

TEST_F(MessageBoxOnX11, ProgramWithoutQtGetsTheBoxOnTheLibrarysGuiThread) {
    const ChildResult result = RunScenarioChild("non-qt-client", Environment());
    ExpectAnsweredBoxes(result, 2 + kMoreBoxes, "none");
    ExpectExitHandlersOnlyForTheFirstBox(result);
}

TEST_F(MessageBoxOnX11, QtProgramGetsTheBoxOnItsOwnThreadOwnedByItsWindow) {
    ExpectQtClientBoxesOwnedByItsWindow(RunScenarioChild("qt-client", Environment()));
}

TEST_F(MessageBoxOnX11, ExitWithABoxOpenTakesTheBoxDownAndEnds) {
    ExpectCleanExitWithOpenBox(RunScenarioChild("exit-with-open-box", Environment()));
}

TEST_F(MessageBoxOnX11, WindowOfAnotherProcessBecomesTheTransientOwner) {
    Child holder({"/proc/self/exe"}, ScenarioEnvironment("window-holder", Environment()));
    ASSERT_TRUE(holder.Started());
    const std::optional<std::string> line = holder.ReadLine(kBoxDeadline);
    ASSERT_TRUE(line.has_value()) << holder.Finish(1s).Describe();
    const std::vector<std::string> window = Split(*line, '\t');
    ASSERT_EQ(window.size(), 2u);

    const ChildResult result =
        RunScenarioChild("non-qt-client", With(Environment(), {{kOwnerVariable, window[1]}}));
    ExpectAnsweredBoxes(result, 2 + kMoreBoxes, "transient:" + window[1]);
    EXPECT_EQ(holder.Finish().exitCode, 0);
}

TEST_F(MessageBoxOnX11, OwnerIdThatNamesNoWindowStillShowsTheBox) {
    const ChildResult result =
        RunScenarioChild("non-qt-client", With(Environment(), {{kOwnerVariable, "4194301"}}));
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    const auto results = result.Records("result");
    ASSERT_EQ(results.size(), 2u + kMoreBoxes) << result.Describe();
    for (const auto& record : results) EXPECT_EQ(record[1], "1") << result.Describe();
    EXPECT_EQ(result.Records("box").size(), 2u + kMoreBoxes) << result.Describe();
}

// An X server that ends when its last client leaves (as one that resets then, the server of a
// kiosk started with xinit or a default Xvfb, refuses connections for a moment): the library's
// display check must never be that last client, or Qt's own connection fails and Qt aborts the
// process. The boxes come one after another, each in a session of its own in this binary (it
// has Qt loaded), so the server must also outlive every session's end.
TEST(MessageBoxOnX11ThatEndsWithItsLastClient, BoxesAreShownAndTheProgramEndsNormally) {
    dalvex::testing::XServer server({"-terminate"});
    if (!server.Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not come up";
    const ChildResult result =
        RunScenarioChild("non-qt-client", With(kNoDisplay, {{"DISPLAY", server.Display()}}));
    ExpectAnsweredBoxes(result, 2 + kMoreBoxes, "none");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* scenario = std::getenv(kScenarioVariable)) {
        return RunScenario(scenario, argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
