// Kestrom: the desktop monitor of one scale (slot 0) read through libDalvex.so.
//
// A termination request (SIGTERM, SIGINT, SIGHUP, e.g. at the end of a desktop session) closes
// the window as the close button does, so reading of slot 0 is stopped before the program
// ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "dalvex/Dalvex.h"
#include "main_window.h"

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool WatchTerminationSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(sig, &action, nullptr) != 0) return false;
    }
    return true;
}

constexpr char kUsage[] =
    "usage: Kestrom [--help | --version] [Qt options]\n"
    "\n"
    "Kestrom (Interface Gráfica Dalvex) monitors the scale of slot 0 of the Dalvex\n"
    "library. Its files (Sclpars0.sys, LocalPars, kestr.txt) are in the working\n"
    "directory.\n"
    "\n"
    "  --help      this text (no window is opened)\n"
    "  --version   the version of the program and its library\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when it could not be created,\n"
    "2 for a bad command line.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt starts: neither needs (nor opens) a window or a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrom %s\n", DALVEX_VERSION_STRING);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // Qt has taken its own options out; anything left is a mistake.
    if (argc > 1) {
        std::fprintf(stderr, "Kestrom: unknown argument '%s' (see --help)\n", argv[1]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Kestrom"));
    // The window may be hidden in the notification area while a box is open: only closing
    // the window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        kestrom::MainWindow window;
        QObject::connect(&window, &kestrom::MainWindow::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);

        QSocketNotifier* notifier = nullptr;
        if (WatchTerminationSignals()) {
            notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
                char bytes[16];
                while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                window.close();
            });
        }
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Erro"), QString::fromUtf8(error.what()));
        return 1;
    }
}
