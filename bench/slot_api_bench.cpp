// Costs of the slot API as a client sees them, through libDalvex.so: a poll of a field, the
// CPU a reading process spends per slot, how fast a stopped slot starts again, over TCP how
// long a frame takes to reach ObtemInformacao and how long readings take to resume after the
// scale comes back, and for a request-answer scale on a serial port how long its answer takes
// to reach ObtemInformacao; for a serial scale whose device is unplugged and plugged back in,
// how long the first reading takes after the device returns; for request-answer scales at
// 9600 bit/s how many readings a second the reader takes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dalvex::testing::PtyScale;
using dalvex::testing::TcpScale;
using dalvex::testing::TempWorkDir;
using SteadyClock = std::chrono::steady_clock;

std::string QmtFrame(const std::string& weight) {
    return "\x02"
           "2\x30 " +
           weight + "000000\r";
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ObtemInformacao(benchmark::State& state) {
    TempWorkDir dir;
    PtyScale scale(1);
    scale.StartStreaming(QmtFrame("001234"), 5ms);
    SalvaParametrosBalanca(0, 0, 1, 38400);
    InicializaLeitura(0);
    ObtemInformacao(0, 0);
    for (auto _ : state) benchmark::DoNotOptimize(ObtemInformacao(0, 3));
    FinalizaLeitura(0);
}
BENCHMARK(BM_ObtemInformacao);

// The whole process's CPU while N slots read scales that stream at 38400 baud, a 17-byte frame
// every P ms (5 ms: back to back; 20 ms: the period dalvexd's figures are taken at). The scales
// run in a child process so that only the client and its readers are measured.
void BM_ReadingProcessCpu(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    const std::chrono::milliseconds period{state.range(1)};
    TempWorkDir dir;
    std::vector<std::unique_ptr<PtyScale>> scales;
    for (int slot = 0; slot < slots; ++slot) {
        scales.push_back(std::make_unique<PtyScale>(slot + 1));
        SalvaParametrosBalanca(slot, 0, slot + 1, 38400);
    }
    const pid_t child = fork();
    if (child == 0) {
        const std::string frame = QmtFrame("001234");
        for (;;) {
            for (auto& scale : scales) {
                [[maybe_unused]] auto n = write(scale->MasterFd(), frame.data(), frame.size());
            }
            std::this_thread::sleep_for(period);
        }
    }
    for (int slot = 0; slot < slots; ++slot) InicializaLeitura(slot);
    for (int slot = 0; slot < slots; ++slot) ObtemInformacao(slot, 0);

    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = SteadyClock::now();
        std::this_thread::sleep_for(2s);
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    }
    for (int slot = 0; slot < slots; ++slot) FinalizaLeitura(slot);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_percent_per_slot"] = 100.0 * cpu / wall / slots;
}
BENCHMARK(BM_ReadingProcessCpu)
    ->ArgsProduct({{1, 8}, {5, 20}})
    ->ArgNames({"slots", "period_ms"})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// From FinalizaLeitura to InicializaLeitura succeeding on the same port, while the reader is
// inside a read of a silent line.
void BM_RestartWhileReading(benchmark::State& state) {
    TempWorkDir dir;
    PtyScale scale(1);
    SalvaParametrosBalanca(0, 0, 1, 38400);
    InicializaLeitura(0);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(20ms);  // the reader is inside its 500 ms read
        state.ResumeTiming();
        FinalizaLeitura(0);
        if (!InicializaLeitura(0)) state.SkipWithError("restart refused");
    }
    FinalizaLeitura(0);
}
BENCHMARK(BM_RestartWhileReading)->Unit(benchmark::kMicrosecond)->Iterations(50);

// From a frame written by a TCP scale to its value in ObtemInformacao.
void BM_TcpFrameToValue(benchmark::State& state) {
    TempWorkDir dir;
    auto owned = TcpScale::OnStorablePort();
    TcpScale& scale = *owned;
    SalvaParametrosBalancaEthernet(0, 0, 1, 9600, 1, "127.000.000.001", scale.Port());
    InicializaLeitura(0);
    scale.WaitForConnections(1, 2s);
    int weight = 1000;
    for (auto _ : state) {
        ++weight;
        scale.Send(QmtFrame("00" + std::to_string(weight)));
        while (ObtemInformacao(0, 3) != weight) std::this_thread::sleep_for(100us);
    }
    FinalizaLeitura(0);
}
BENCHMARK(BM_TcpFrameToValue)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// A counting scale (model 21) on a pseudo-terminal answers each ENQ, NUL with its current
// net. Per iteration the net changes; measured is the time from the write of the first
// answer carrying the new net to ObtemInformacao showing it (counter "answer_to_value_ms"),
// and the whole time from the change, which adds the wait for the reader's next request.
void BM_CountingAnswerToValue(benchmark::State& state) {
    TempWorkDir dir;
    PtyScale scale(1);
    std::atomic<int> net{1000};
    std::atomic<int> measured{0};
    std::atomic<int64_t> firstAnswerNs{0};
    scale.StartAnswering([&](std::string& pending) {
        std::string reply;
        for (std::size_t at; (at = pending.find(std::string("\x05\0", 2))) != std::string::npos;) {
            pending.erase(0, at + 2);
            const int carried = net.load();
            char digits[16];
            std::snprintf(digits, sizeof digits, "%04d.000", carried % 10000);
            std::string frame(67, ' ');
            frame.front() = '\x02';
            frame.back() = '\x03';
            frame.replace(2, 8, digits);
            frame.replace(13, 8, "0000.000");
            frame.replace(30, 8, digits);
            frame.replace(45, 8, "0000.001");
            frame.replace(60, 6, "001000");
            int64_t expected = 0;
            if (carried == measured.load()) {
                firstAnswerNs.compare_exchange_strong(
                    expected, SteadyClock::now().time_since_epoch().count());
            }
            reply += frame;
        }
        if (pending.size() > 1) pending.erase(0, pending.size() - 1);
        return reply;
    });
    SalvaParametrosBalanca(0, 21, 1, 38400);
    InicializaLeitura(0);
    ObtemInformacao(0, 0);
    double answerToValueMs = 0;
    for (auto _ : state) {
        const int next = net.load() + 1;
        firstAnswerNs = 0;
        measured = next;
        net = next;
        while (ObtemInformacao(0, 3) != next) std::this_thread::sleep_for(100us);
        const int64_t seen = SteadyClock::now().time_since_epoch().count();
        answerToValueMs += static_cast<double>(seen - firstAnswerNs.load()) / 1e6;
    }
    state.counters["answer_to_value_ms"] =
        benchmark::Counter(answerToValueMs / static_cast<double>(state.iterations()));
    FinalizaLeitura(0);
    scale.StopStreaming();
}
BENCHMARK(BM_CountingAnswerToValue)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// A request-answer scale on a pseudo-terminal at 9600 bit/s answers each request after the
// line time of its answer (10 bits a byte); measured is how many answers the reader turns into
// readings per second (counter "readings_per_s"), over 3 seconds.
struct AnsweringScale {
    const char* name;
    int32_t model;
    std::string request;
    std::string answer;
};

const AnsweringScale kAnsweringScales[] = {
    {"HW short", 9, "\x05", "\x02 012.5 001250 015625\x03"},
    {"HW long", 9, "\x05", "\x02 012.5 001250 015625 0042\x03"},
    {"KV long", 6, "\x05\x03", "\x02 01.500 00.250\x03"},
    {"QMT on demand", 4, "\x05",
     "\x02qmt-demand-answer-header-bytes-abcdefg0012,50    0000,50          0012,00       \r"},
    {"SR2000", 12, "{RW}", "[12.5]"},
    {"Micheletti", 14, "\x01",
     "\x01\x01"
     "001234000100"},
};

void BM_RequestAnswerReadings(benchmark::State& state) {
    const AnsweringScale& kind = kAnsweringScales[state.range(0)];
    state.SetLabel(kind.name);
    TempWorkDir dir;
    PtyScale scale(1);
    std::atomic<int> answers{0};
    const auto lineTime = std::chrono::microseconds(kind.answer.size() * 10 * 1000000 / 9600);
    scale.StartAnswering([&](std::string& pending) {
        std::string reply;
        for (std::size_t at; (at = pending.find(kind.request)) != std::string::npos;) {
            pending.erase(0, at + kind.request.size());
            std::this_thread::sleep_for(lineTime);
            reply += kind.answer;
            ++answers;
        }
        if (pending.size() >= kind.request.size()) {
            pending.erase(0, pending.size() - kind.request.size() + 1);
        }
        return reply;
    });
    SalvaParametrosBalanca(0, kind.model, 1, 9600);
    InicializaLeitura(0);
    double perSecond = 0;
    for (auto _ : state) {
        while (answers.load() == 0) std::this_thread::sleep_for(1ms);
        const int before = answers.load();
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(3s);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        perSecond = (answers.load() - before) / seconds;
    }
    state.counters["readings_per_s"] = perSecond;
    state.counters["status"] = ObtemInformacao(0, 0);
    state.counters["net"] = ObtemInformacao(0, 3);
    FinalizaLeitura(0);
    scale.StopStreaming();
}
BENCHMARK(BM_RequestAnswerReadings)
    ->DenseRange(0, std::size(kAnsweringScales) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A continuous scale on a pseudo-terminal (model 0, a frame every 20 ms) changes its weight;
// measured is the time from the write of the first frame carrying the new weight to
// ObtemLeitura showing it, polled every 100 us. Each iteration is one change, at a random
// point of the frame period; the counters give the median and the 99th percentile.
void BM_StreamFrameToReading(benchmark::State& state) {
    TempWorkDir dir;
    PtyScale scale(1);
    std::atomic<int> weight{1000};
    std::atomic<int> sent{0};
    std::atomic<int64_t> firstSentNs{0};
    std::atomic<bool> streaming{true};
    std::thread streamer([&] {
        while (streaming) {
            const int now = weight.load();
            char digits[8];
            std::snprintf(digits, sizeof digits, "%06d", now);
            const auto at = SteadyClock::now();
            scale.Send(QmtFrame(digits));
            if (sent.load() != now) {
                firstSentNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch())
                        .count();
                sent = now;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    SalvaParametrosBalanca(0, 0, 1, 9600);
    InicializaLeitura(0);
    ObtemInformacao(0, 0);
    DalvexReading reading{};
    std::vector<double> ms;
    unsigned seed = 1;
    for (auto _ : state) {
        // A change at a random point of the frame period.
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + (seed >> 8) % 20000));
        const int next = weight.load() + 1;
        weight = next;
        const auto deadline = SteadyClock::now() + 5s;
        for (;;) {
            reading.size = sizeof reading;
            if (ObtemLeitura(0, &reading) && reading.values[DALVEX_FIELD_NET] == next) break;
            if (SteadyClock::now() > deadline) break;
            std::this_thread::sleep_for(100us);
        }
        const auto seen = SteadyClock::now();
        // The streamer notes the time of the frame just after writing it.
        while (sent.load() != next && SteadyClock::now() < deadline) std::this_thread::yield();
        if (sent.load() != next) {
            state.SkipWithError("the new weight was not read within 5 s");
            break;
        }
        const SteadyClock::time_point first{std::chrono::nanoseconds(firstSentNs.load())};
        ms.push_back(std::chrono::duration<double, std::milli>(seen - first).count());
        state.SetIterationTime(ms.back() / 1000.0);
    }
    FinalizaLeitura(0);
    streaming = false;
    streamer.join();
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_StreamFrameToReading)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// From a TCP scale coming back on its port to readings resuming by themselves.
void BM_TcpResumeAfterScaleReturns(benchmark::State& state) {
    TempWorkDir dir;
    auto owned = TcpScale::OnStorablePort();
    TcpScale& scale = *owned;
    scale.StartStreaming(QmtFrame("001234"), 20ms);
    SalvaParametrosBalancaEthernet(0, 0, 1, 9600, 1, "127.000.000.001", scale.Port());
    InicializaLeitura(0);
    ObtemInformacao(0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        scale.Stop();
        while (ObtemInformacao(0, 0) == 2.0) std::this_thread::sleep_for(1ms);
        state.ResumeTiming();
        scale.Start();
        while (ObtemInformacao(0, 0) != 2.0) std::this_thread::sleep_for(1ms);
    }
    FinalizaLeitura(0);
}
BENCHMARK(BM_TcpResumeAfterScaleReturns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// From a serial scale's device coming back (a new pseudo-terminal behind the same COM1, after
// the old one was closed and its entry removed) to the first reading of the new device, with
// no call from the client. The device stays away between 0.2 s and 3 s, so that the slot's
// reopening back-off is met at every stage; each iteration is one cycle, and the counters give
// the median and the worst time over the cycles.
void BM_SerialFirstReadingAfterDeviceReturns(benchmark::State& state) {
    constexpr std::chrono::milliseconds kAway[] = {200ms,  500ms,  800ms,  1000ms,
                                                   1500ms, 2000ms, 2500ms, 3000ms};
    TempWorkDir dir;
    auto scale = std::make_unique<PtyScale>(1);
    scale->StartStreaming(QmtFrame("001234"), 20ms);
    SalvaParametrosBalanca(0, 0, 1, 9600);
    InicializaLeitura(0);
    ObtemInformacao(0, 0);
    std::vector<double> seconds;
    std::size_t cycle = 0;
    for (auto _ : state) {
        const std::string weight = cycle % 2 == 0 ? "002000" : "001234";
        scale.reset();
        const auto goneBy = SteadyClock::now() + 5s;
        while (ObtemInformacao(0, 0) != 0.0 && SteadyClock::now() < goneBy) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(kAway[cycle++ % std::size(kAway)]);
        const auto back = SteadyClock::now();
        scale = std::make_unique<PtyScale>(1);
        scale->StartStreaming(QmtFrame(weight), 20ms);
        const double expected = std::stod(weight);
        while (ObtemInformacao(0, 3) != expected && SteadyClock::now() - back < 10s) {
            std::this_thread::sleep_for(1ms);
        }
        if (ObtemInformacao(0, 3) != expected) {
            state.SkipWithError("no reading within 10 s of the device's return");
            break;
        }
        seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - back).count());
        state.SetIterationTime(seconds.back());
    }
    FinalizaLeitura(0);
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000.0;
    state.counters["worst_ms"] = seconds.back() * 1000.0;
}
BENCHMARK(BM_SerialFirstReadingAfterDeviceReturns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseManualTime();

}  // namespace
