// The built Kestrom program as a user runs it: a simulated scale (dalvex-scale-sim) on COM1 in
// a temporary working directory, slot 0 stored for it, and the two options on, so the program
// starts reading by itself and appends its records to kestr.txt. A termination request closes
// it cleanly: reading stops and the port is free again.
#include <signal.h>

#include <QtTest>
#include <chrono>
#include <memory>
#include <string>

#include "api/Dalvex.h"
#include "scale_session.h"
#include "support/temp_dir.h"
#include "tools/child_process.h"

using namespace std::chrono_literals;
using dalvex::testing::ChildProcess;
using dalvex::testing::TempWorkDir;

namespace {

constexpr auto kTimeout = 30s;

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
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
