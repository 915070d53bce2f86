// The built Kestrom program as a user runs it: a simulated scale (dalvex-scale-sim) on COM1 in
// a temporary working directory, slot 0 stored for it, and the two options on, so the program
// starts reading by itself and appends its records to kestr.txt. A termination request closes
// it cleanly: reading stops and the port is free again.
#include <signal.h>

#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "dalvex/Dalvex.h"
#include "scale_session.h"
#include "support/temp_dir.h"
#include "tools/child_process.h"

using namespace std::chrono_literals;
using dalvex::testing::ChildProcess;
using dalvex::testing::TempWorkDir;

namespace {

constexpr auto kTimeout = 120s;

int CountRecords(const std::string& text, const std::string& record) {
    int count = 0;
    for (std::size_t at = text.find(record); at != std::string::npos;
         at = text.find(record, at + record.size())) {
        ++count;
    }
    return count;
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void readsASimulatedScaleAndEndsCleanly() {
        TempWorkDir dir;
        ChildProcess simulator({DALVEX_SIM_PATH, "--model", "0", "--link", "COM1", "--weight",
                                "12.34", "--tare", "1", "--interval", "20"});
        QVERIFY2(simulator.WaitForLine("ready: ", kTimeout).has_value(),
                 simulator.Errors().c_str());
        QVERIFY(SalvaParametrosBalanca(0, 0, 1, 9600));
        kestrom::testing::WriteFile("LocalPars", "1\r\n1\r\n");
        kestrom::testing::WriteFile("kestr.txt", "kept\r\n");

        ChildProcess program({KESTROM_PATH});
        const std::string record = "2;13.34;1.00;12.34;-99999\r\n";
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (CountRecords(kestrom::testing::ReadFile("kestr.txt"), record) < 10 &&
               std::chrono::steady_clock::now() < deadline) {
            QVERIFY2(!program.Wait(50ms).has_value(), program.Errors().c_str());
        }
        QVERIFY(CountRecords(kestrom::testing::ReadFile("kestr.txt"), record) >= 10);
        QVERIFY(kestrom::testing::ReadFile("kestr.txt").rfind("kept\r\n", 0) == 0);

        program.Signal(SIGTERM);
        const std::optional<int> status = program.Wait(kTimeout);
        QVERIFY2(status.has_value(), "the program did not end");
        QVERIFY2(*status == 0, program.Errors().c_str());
        // Reading stopped with the program: the port can be opened again at once.
        HANDLE port = nullptr;
        QCOMPARE(AttachScale(&port, 1, 9600, 7, 2, 2), 0);
        DettachScale(&port);
    }

    // --help and --version are answered without a window: with no display reachable the
    // program would otherwise end in Qt's "could not connect to display".
    void answersHelpAndVersionWithoutAWindow() {
        const struct {
            const char* option;
            std::string starts;
        } cases[] = {
            {"--help", "usage: Kestrom"},
            {"--version", std::string("Kestrom ") + DALVEX_VERSION_STRING + "\n"},
        };
        for (const auto& c : cases) {
            ChildProcess program({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                  "QT_QPA_PLATFORM=xcb", KESTROM_PATH, c.option});
            const std::optional<int> status = program.Wait(kTimeout);
            QVERIFY2(status.has_value() && *status == 0, program.Errors().c_str());
            QVERIFY2(program.Output().rfind(c.starts, 0) == 0, program.Output().c_str());
        }
    }

    // Without the library's UI module the library can only write its error to the terminal;
    // the program shows the library's text in a box of its own. Here the program starts
    // reading by itself, with slot 0 not configured, against a copy of the library in a
    // directory that has no UI module.
    void showsTheLibraryErrorItselfWithoutTheUiModule() {
        TempWorkDir dir;
        const std::filesystem::path library = std::filesystem::path(dir.Path()) / "lib";
        std::filesystem::create_directory(library);
        std::filesystem::copy_file(DALVEX_LIBRARY_PATH, library / "libDalvex.so.0");
        kestrom::testing::WriteFile("LocalPars", "1\r\n0\r\n");

        ChildProcess program({"/usr/bin/env", "LD_LIBRARY_PATH=" + library.string(), KESTROM_PATH});
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            QVERIFY2(!program.Wait(100ms).has_value(), program.Errors().c_str());
            ChildProcess windows({"/usr/bin/xwininfo", "-root", "-tree"});
            windows.Wait(kTimeout);
            shown = windows.Output().find("\"Erro\"") != std::string::npos;
        }
        program.Signal(SIGKILL);
        program.Wait(kTimeout);
        QVERIFY2(shown, "no error box");
        // The library's own line on the terminal says why.
        QVERIFY2(program.Errors().find("a interface gráfica não pôde ser carregada") !=
                     std::string::npos,
                 program.Errors().c_str());
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
