// Kestrom's cost while it reads one scale: the CPU of the program (its 1 ms poll, the
// library's reader thread inside it, the panels' repaints) and its memory, resident size now
// and at its peak. The program runs as a user runs it, started by itself from LocalPars; the
// scale streams from this process on a pseudo-terminal, so only the program is measured.
// Needs an X display: run it under tests/monitor/with_x_server.sh.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"
#include "tools/child_process.h"

namespace {

using namespace std::chrono_literals;
using dalvex::testing::ChildProcess;
using dalvex::testing::PtyScale;
using dalvex::testing::TempWorkDir;
using SteadyClock = std::chrono::steady_clock;

// user + system CPU seconds so far of process `pid` (all its threads), or of its thread `tid`.
double CpuSeconds(pid_t pid, pid_t tid = 0) {
    std::ifstream stat("/proc/" + std::to_string(pid) +
                       (tid != 0 ? "/task/" + std::to_string(tid) : std::string()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "VmRSS"-style line of /proc/<pid>/status, in kB.
double StatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
    }
    return 0;
}

// range(0): 1 with the export file on (a record appended at every poll), 0 without.
void BM_KestromReadingOneScale(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display (tests/monitor/with_x_server.sh)");
        return;
    }
    TempWorkDir dir;
    PtyScale scale(1);
    // Code 4 (two decimals), stable, a frame every 20 ms at 9600 baud.
    scale.StartStreaming(std::string("\x02"
                                     "4\x30 012340000100\r"),
                         20ms);
    SalvaParametrosBalanca(0, 0, 1, 9600);
    std::ofstream("LocalPars", std::ios::binary) << (state.range(0) ? "1\r\n1\r\n" : "1\r\n0\r\n");

    ChildProcess program({KESTROM_PATH});
    // Warm-up: started, shown, polling.
    program.Wait(3s);
    const pid_t pid = program.Pid();
    double cpu = 0, ui = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds(pid);
        const double uiStart = CpuSeconds(pid, pid);
        const auto wallStart = SteadyClock::now();
        program.Wait(5s);
        cpu += CpuSeconds(pid) - cpuStart;
        ui += CpuSeconds(pid, pid) - uiStart;
        wall += std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    // The user-interface thread alone (the poll); the rest is the library's reader thread and
    // the display connection's thread.
    state.counters["ui_thread_cpu_percent"] = 100.0 * ui / wall;
    state.counters["rss_kB"] = StatusKb(pid, "VmRSS");
    state.counters["peak_rss_kB"] = StatusKb(pid, "VmHWM");
    program.Signal(SIGTERM);
    program.Wait(10s);
}
BENCHMARK(BM_KestromReadingOneScale)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The floor under the figure above: an empty Qt program on the same display whose only work is
// a 1 ms timer with an empty handler. What Kestrom spends beyond it is its own poll.
void BM_QtOneMillisecondTimerFloor(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display (tests/monitor/with_x_server.sh)");
        return;
    }
    int argc = 1;
    char name[] = "bench_monitor";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds(getpid(), getpid());
        const auto wallStart = SteadyClock::now();
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);
        QApplication::exec();
        cpu += CpuSeconds(getpid(), getpid()) - cpuStart;
        wall += std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_QtOneMillisecondTimerFloor)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
