// soak: eight slots read simulated scales for a long time while everything around them goes
// wrong, driven through the exported API as a client drives it.
//
//   soak [--cycles N] [--replugs R] [--seed S]
//
// Slots 0-4 read scales on pseudo-terminals (COM1 to COM5), slots 5-7 scales on loopback TCP
// ports; slots 4 and 7 are HW price-computing scales (model 9), the others send the continuous
// QMT frame (model 0). The scales speak the simulator's own protocol code. One client thread
// per slot starts the slot, polls its fields for a random while and stops it, N times (default
// 50; a start refused while the scale is dead is retried and not counted); a second client thread
// per HW slot sends prices all along, so that price requests are in flight when the slot stops.
// Meanwhile a chaos thread makes scales go silent, spew garbage (bytes that cannot start or end a
// frame, between whole frames), die (the pseudo-terminal closed, the TCP listener gone) and come
// back, and changes their weights.
//
// Then the serial scales of slots 0 (continuous) and 4 (HW) are unplugged and plugged back in
// R times (default 100) while their slots stay started: each time the pseudo-terminal is
// closed and its COMn entry removed, the slots must show a read error, and once a new
// pseudo-terminal stands behind the same name (after 0 to 300 ms) they must read its new
// weight by themselves, with no call but the polls.
//
// Checks, reported at the end (exit status 1 when one fails):
//  - every status read is one the library defines, never -1000;
//  - every gross, tare and net read while the status says a reading (1 motion, 2 stable) is
//    a value that slot's scale sent, or -99999;
//  - after each replug both slots read the new device within 10 s;
//  - after the last stop, the process's threads and open descriptors come back to what they
//    were before the first start.
// Run it under ThreadSanitizer too (build with -DDALVEX_SANITIZE=thread).
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "dalvex/Dalvex.h"
#include "scale_simulator/frames.h"
#include "support/pty_scale.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dalvex::testing::PtyScale;
using dalvex::testing::TcpScale;
using dalvex::testing::TempWorkDir;
using Clock = std::chrono::steady_clock;

constexpr int kSlots = 8;
constexpr int kTcpFirstSlot = 5;
constexpr int kDecimals = 2;
constexpr double kNoValue = -99999.0;
// The continuous scales send a frame every 5 ms: a 17-byte frame back to back at 38400 baud.
constexpr auto kFrameInterval = 5ms;

bool IsHwSlot(int slot) { return slot == 4 || slot == 7; }

// Bytes that cannot begin or end a frame of either protocol, nor ask for one.
char GarbageByte(std::mt19937& random) {
    for (;;) {
        const char c = static_cast<char>(random() & 0x7F);
        if (c != 0x02 && c != 0x03 && c != 0x05 && c != 0x06 && c != 0x0D && c != 0x15) return c;
    }
}

enum class Mode { kNormal, kSilent, kGarbage, kDead };

// One simulated scale. `mutex` guards everything below it, the pseudo-terminal pointer
// included (the chaos thread replaces it when the scale dies and comes back); a TCP scale
// object lives for the whole run and is thread-safe itself.
struct Scale {
    int slot = 0;
    int model = 0;
    std::unique_ptr<TcpScale> tcp;

    std::mutex mutex;
    std::unique_ptr<PtyScale> pty;
    dalvex::sim::ScaleState state;
    std::unique_ptr<dalvex::sim::Protocol> protocol;
    Mode mode = Mode::kNormal;
    Clock::time_point comesBack{};
    std::mt19937 random;
    // Every value sent, in hundredths.
    std::set<int64_t> sentNet, sentTare, sentGross;

    // The scales' own threads call back into this object: end them first.
    ~Scale() {
        std::unique_ptr<PtyScale> line;
        {
            std::lock_guard lock(mutex);
            line = std::move(pty);
        }
        line.reset();
        tcp.reset();
    }

    void RecordLocked() {
        const int64_t net = dalvex::sim::ToCounts(state.weight, kDecimals);
        const int64_t tare = dalvex::sim::ToCounts(state.tare, kDecimals);
        sentNet.insert(net);
        sentTare.insert(tare);
        sentGross.insert(net + tare);
    }

    // What a request/answer scale says to the bytes it received.
    std::string AnswerLocked(const std::string& bytes) {
        if (mode == Mode::kSilent || mode == Mode::kDead) return {};
        if (mode == Mode::kGarbage) {
            std::string garbage(bytes.size() * 3, '\0');
            for (char& c : garbage) c = GarbageByte(random);
            return garbage;
        }
        RecordLocked();
        return protocol->Receive(bytes, state).bytes;
    }
};

struct Figures {
    std::atomic<long> starts{0}, startFailures{0}, polls{0}, readingsChecked{0};
    std::atomic<long> pricesAcked{0}, pricesFailed{0}, kills{0}, garbageSpells{0}, silences{0};
    std::atomic<long> violations{0};
};

void Violation(Figures& figures, const char* what, int slot, double value) {
    if (figures.violations.fetch_add(1) < 20) {
        std::fprintf(stderr, "soak: slot %d: %s (%.4f)\n", slot, what, value);
    }
}

int CountEntries(const char* directory) {
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - (std::string(directory) == "/proc/self/fd" ? 1 : 0);  // opendir's own
}

class Soak {
  public:
    Soak(int cycles, int replugs, unsigned seed)
        : cycles_(cycles), replugs_(replugs), seed_(seed) {}

    int Run();

  private:
    void StartScale(Scale& scale);
    void Feed();
    void Chaos();
    void Client(int slot);
    void PriceSender(int slot);
    void CheckReading(int slot, int field, double value);
    void Replugs();

    int cycles_;
    int replugs_;
    // Seconds from a device's return to its slot's first reading, per replugged slot.
    std::vector<double> replugSeconds_[2];
    unsigned seed_;
    std::vector<std::unique_ptr<Scale>> scales_;
    std::atomic<bool> clientsDone_{false};
    Figures figures_;
};

void Soak::StartScale(Scale& scale) {
    // Called with scale.mutex held, or before any other thread runs.
    scale.mode = Mode::kNormal;
    scale.protocol = dalvex::sim::FindSimModel(scale.model)->MakeProtocol();
    if (scale.slot >= kTcpFirstSlot) return;
    scale.pty = std::make_unique<PtyScale>(scale.slot + 1);
    if (scale.model == 9) {
        Scale* s = &scale;
        scale.pty->StartAnswering([s](std::string& pending) {
            std::lock_guard lock(s->mutex);
            std::string reply = s->AnswerLocked(pending);
            pending.clear();
            return reply;
        });
    }
}

// Sends the continuous scales' frames, or their garbage, every frame interval.
void Soak::Feed() {
    int tick = 0;
    while (!clientsDone_) {
        for (auto& owned : scales_) {
            Scale& scale = *owned;
            if (scale.model == 9) continue;
            std::string bytes;
            std::unique_lock lock(scale.mutex);
            if (scale.mode == Mode::kNormal) {
                scale.RecordLocked();
                bytes = scale.protocol->Tick(scale.state);
            } else if (scale.mode == Mode::kGarbage) {
                bytes.resize(17);
                for (char& c : bytes) c = GarbageByte(scale.random);
                if (tick % 4 == 0) {  // whole frames still come through now and then
                    scale.RecordLocked();
                    bytes += scale.protocol->Tick(scale.state);
                }
            }
            if (bytes.empty()) continue;
            if (scale.pty != nullptr) {
                scale.pty->Send(bytes);
            } else if (scale.tcp != nullptr) {
                lock.unlock();
                scale.tcp->Send(bytes);
            }
        }
        ++tick;
        std::this_thread::sleep_for(kFrameInterval);
    }
}

// Every 20 to 120 ms one scale changes: a new weight (4 in 10), silence (3 in 10), garbage
// (2 in 10) or death (1 in 10); dead scales come back after 100 to 800 ms.
void Soak::Chaos() {
    std::mt19937 random(seed_ ^ 0x5eed);
    while (!clientsDone_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 100));
        for (auto& owned : scales_) {
            Scale& scale = *owned;
            bool startTcp = false;
            {
                std::lock_guard lock(scale.mutex);
                if (scale.mode == Mode::kDead && Clock::now() >= scale.comesBack) {
                    startTcp = scale.tcp != nullptr;
                    StartScale(scale);
                }
            }
            if (startTcp) scale.tcp->Start();
        }
        Scale& scale = *scales_[random() % scales_.size()];
        std::unique_ptr<PtyScale> dead;
        bool stopTcp = false;
        {
            std::lock_guard lock(scale.mutex);
            if (scale.mode == Mode::kDead) continue;
            const auto action = random() % 10;
            if (action < 4) {
                scale.mode = Mode::kNormal;
                scale.state.weight = static_cast<double>(random() % 2000) / 100.0;
                scale.state.tare = static_cast<double>(random() % 3) * 1.25;
                scale.state.motion = random() % 4 == 0;
            } else if (action < 7) {
                scale.mode = Mode::kSilent;
                ++figures_.silences;
            } else if (action < 9) {
                scale.mode = Mode::kGarbage;
                ++figures_.garbageSpells;
            } else {
                scale.mode = Mode::kDead;
                scale.comesBack = Clock::now() + std::chrono::milliseconds(100 + random() % 700);
                dead = std::move(scale.pty);
                stopTcp = scale.tcp != nullptr;
                ++figures_.kills;
            }
        }
        // Outside the lock: the pseudo-terminal's answering thread may be waiting for it.
        dead.reset();
        if (stopTcp) scale.tcp->Stop();
    }
}

void Soak::Replugs() {
    constexpr int kReplugSlots[] = {0, 4};
    std::mt19937 random(seed_ ^ 0xbac4);
    const auto plugIn = [this](Scale& scale, int weightCents) {
        std::unique_ptr<PtyScale> earlier;  // ended outside the lock, as its thread may wait
        {
            std::lock_guard lock(scale.mutex);
            earlier = std::move(scale.pty);
        }
        earlier.reset();
        std::lock_guard lock(scale.mutex);
        scale.state.weight = weightCents / 100.0;
        scale.state.tare = 0;
        scale.state.motion = false;
        StartScale(scale);
        if (scale.model != 9) {
            scale.RecordLocked();
            scale.pty->StartStreaming(scale.protocol->Tick(scale.state), kFrameInterval);
        }
    };
    const auto waitUntil = [](const std::function<bool()>& condition, Clock::duration limit) {
        for (const auto end = Clock::now() + limit; Clock::now() < end;) {
            if (condition()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return condition();
    };
    for (const int slot : kReplugSlots) {
        plugIn(*scales_[slot], 100);
        if (!InicializaLeitura(slot)) {
            Violation(figures_, "a replug slot does not start", slot, 0);
            return;
        }
    }
    for (int cycle = 0; cycle < replugs_; ++cycle) {
        for (const int slot : kReplugSlots) {
            std::unique_ptr<PtyScale> unplugged;
            {
                std::lock_guard lock(scales_[slot]->mutex);
                unplugged = std::move(scales_[slot]->pty);
            }
            unplugged.reset();  // outside the lock: its answering thread may be waiting for it
        }
        for (const int slot : kReplugSlots) {
            if (!waitUntil([slot] { return ObtemInformacao(slot, 0) == 0.0; }, 5s)) {
                Violation(figures_, "no read error after the device went", slot, cycle);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        const int weightCents = 200 + cycle;
        const auto back = Clock::now();
        for (const int slot : kReplugSlots) plugIn(*scales_[slot], weightCents);
        bool done[2] = {false, false};
        for (const auto end = back + 10s; Clock::now() < end && !(done[0] && done[1]);) {
            for (int i = 0; i < 2; ++i) {
                if (done[i]) continue;
                if (std::llround(ObtemInformacao(kReplugSlots[i], 3) * 100.0) == weightCents) {
                    done[i] = true;
                    replugSeconds_[i].push_back(
                        std::chrono::duration<double>(Clock::now() - back).count());
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 0; i < 2; ++i) {
            if (!done[i]) {
                Violation(figures_, "no reading after the device came back", kReplugSlots[i],
                          cycle);
            }
        }
    }
    for (const int slot : kReplugSlots) FinalizaLeitura(slot);
}

void Soak::CheckReading(int slot, int field, double value) {
    if (value == kNoValue) return;
    Scale& scale = *scales_[slot];
    const auto counts = static_cast<int64_t>(std::llround(value * 100.0));
    std::lock_guard lock(scale.mutex);
    const std::set<int64_t>& sent = field == 1   ? scale.sentGross
                                    : field == 2 ? scale.sentTare
                                                 : scale.sentNet;
    if (sent.count(counts) == 0) Violation(figures_, "a value the scale never sent", slot, value);
    ++figures_.readingsChecked;
}

void Soak::Client(int slot) {
    std::mt19937 random(seed_ + static_cast<unsigned>(slot));
    auto lastStart = Clock::now();
    for (int cycle = 0; cycle < cycles_;) {
        if (!InicializaLeitura(slot)) {
            ++figures_.startFailures;  // the scale is dead: a missing port or a refused connection
            // Dead scales come back within a second: a slot that cannot start for long is stuck.
            if (Clock::now() - lastStart > 30s) {
                char error[101];
                ObtemMsgErro(error);
                std::fprintf(stderr, "soak: slot %d: no start for 30 s: %s\n", slot, error);
                Violation(figures_, "the slot cannot be started again", slot, cycle);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
            continue;
        }
        lastStart = Clock::now();
        ++cycle;
        ++figures_.starts;
        // The first poll of the status waits for the slot's first reading.
        std::optional<Clock::time_point> until;
        do {
            const double status = ObtemInformacao(slot, 0);
            if (!until) until = Clock::now() + std::chrono::milliseconds(50 + random() % 200);
            ++figures_.polls;
            if (status != 0 && status != 1 && status != 2 && status != 3 && status != -1) {
                Violation(figures_, "a status the library does not define", slot, status);
            }
            const bool reading = status == 1 || status == 2;
            // Model 0 sends gross, tare and net; the HW scale the net only.
            for (const int field : {1, 2, 3}) {
                if (IsHwSlot(slot) && field != 3) continue;
                const double value = ObtemInformacao(slot, field);
                if (reading) CheckReading(slot, field, value);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        } while (Clock::now() < *until);
        FinalizaLeitura(slot);
    }
}

void Soak::PriceSender(int slot) {
    std::mt19937 random(seed_ * 7 + static_cast<unsigned>(slot));
    while (!clientsDone_) {
        const double price = static_cast<double>(random() % 100000) / 100.0;
        if (EnviaPrecoHW(slot, price)) {
            ++figures_.pricesAcked;
        } else {
            ++figures_.pricesFailed;  // stopped, not started, silent or garbled scale
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 30));
        }
    }
}

int Soak::Run() {
    TempWorkDir dir;
    // Under ThreadSanitizer the first thread a process creates also starts the sanitizer's own
    // background thread, which stays: create one before counting.
    std::thread([] {}).join();
    const int threadsBefore = CountEntries("/proc/self/task");
    const int descriptorsBefore = CountEntries("/proc/self/fd");

    for (int slot = 0; slot < kSlots; ++slot) {
        auto scale = std::make_unique<Scale>();
        scale->slot = slot;
        scale->model = IsHwSlot(slot) ? 9 : 0;
        scale->random.seed(seed_ + 100 + static_cast<unsigned>(slot));
        scale->state.decimals = kDecimals;
        scale->state.weight = 1.0 + slot;
        scale->state.unitPriceCents = 1250;
        if (slot >= kTcpFirstSlot) {
            scale->tcp = TcpScale::OnStorablePort();
            if (scale->model == 9) {
                Scale* s = scale.get();
                scale->tcp->OnReceive([s](const std::string& bytes, TcpScale& tcp) {
                    std::string reply;
                    {
                        std::lock_guard lock(s->mutex);
                        reply = s->AnswerLocked(bytes);
                    }
                    if (!reply.empty()) tcp.Send(reply);
                });
            }
        }
        // Every record names a serial port of its own, Ethernet records included.
        const bool saved =
            scale->tcp != nullptr
                ? SalvaParametrosBalancaEthernet(slot, scale->model, slot + 1, 9600, 1,
                                                 "127.000.000.001", scale->tcp->Port())
                : SalvaParametrosBalanca(slot, scale->model, slot + 1, 38400);
        if (!saved) {
            char error[101];
            ObtemMsgErro(error);
            std::fprintf(stderr, "soak: slot %d cannot be stored: %s\n", slot, error);
            return 1;
        }
        StartScale(*scale);
        scales_.push_back(std::move(scale));
    }

    const auto start = Clock::now();
    std::thread feeder(&Soak::Feed, this);
    std::thread chaos(&Soak::Chaos, this);
    std::vector<std::thread> clients;
    std::vector<std::thread> senders;
    for (int slot = 0; slot < kSlots; ++slot) {
        clients.emplace_back(&Soak::Client, this, slot);
        if (IsHwSlot(slot)) senders.emplace_back(&Soak::PriceSender, this, slot);
    }
    int peakThreads = 0;
    for (auto& client : clients) client.join();
    peakThreads = CountEntries("/proc/self/task");
    clientsDone_ = true;
    for (auto& sender : senders) sender.join();
    feeder.join();
    chaos.join();
    for (int slot = 0; slot < kSlots; ++slot) FinalizaLeitura(slot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto replugStart = Clock::now();
    Replugs();
    const double replugSeconds = std::chrono::duration<double>(Clock::now() - replugStart).count();
    scales_.clear();

    // Readers end by themselves after a stop; give them a generous while.
    int threadsAfter = 0;
    int descriptorsAfter = 0;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
        threadsAfter = CountEntries("/proc/self/task");
        descriptorsAfter = CountEntries("/proc/self/fd");
        if (threadsAfter <= threadsBefore && descriptorsAfter <= descriptorsBefore) break;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("cycles per slot      %d (%d slots: 5 serial, 3 TCP; 2 HW)\n", cycles_, kSlots);
    std::printf("elapsed              %.1f s\n", seconds);
    std::printf("starts               %ld (refused while the scale was dead: %ld)\n",
                figures_.starts.load(), figures_.startFailures.load());
    std::printf("polls                %ld, readings checked %ld\n", figures_.polls.load(),
                figures_.readingsChecked.load());
    std::printf("prices               %ld acknowledged, %ld failed\n", figures_.pricesAcked.load(),
                figures_.pricesFailed.load());
    std::printf("scale events         %ld deaths, %ld silences, %ld garbage spells\n",
                figures_.kills.load(), figures_.silences.load(), figures_.garbageSpells.load());
    std::printf("replugs              %d of slots 0 and 4 in %.1f s\n", replugs_, replugSeconds);
    const char* replugged[2] = {"slot 0 (continuous)", "slot 4 (HW, asked)"};
    for (int i = 0; i < 2; ++i) {
        auto& times = replugSeconds_[i];
        if (times.empty()) continue;
        std::sort(times.begin(), times.end());
        std::printf(
            "  first reading after the device's return, %s: median %.0f ms, worst "
            "%.0f ms\n",
            replugged[i], times[times.size() / 2] * 1000, times.back() * 1000);
    }
    std::printf("threads              %d before, %d with the clients done, %d after\n",
                threadsBefore, peakThreads, threadsAfter);
    std::printf("descriptors          %d before, %d after\n", descriptorsBefore, descriptorsAfter);
    std::printf("violations           %ld\n", figures_.violations.load());
    bool ok = figures_.violations == 0;
    if (threadsAfter > threadsBefore) {
        std::fprintf(stderr, "soak: threads did not come back to the baseline\n");
        ok = false;
    }
    if (descriptorsAfter > descriptorsBefore) {
        std::fprintf(stderr, "soak: descriptors did not come back to the baseline\n");
        ok = false;
    }
    if (figures_.starts == 0 || figures_.readingsChecked == 0) {
        std::fprintf(stderr, "soak: nothing was read\n");
        ok = false;
    }
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t cycles = 50;
    int32_t replugs = 100;
    int64_t seed = 1;
    dalvex::tools::Options options(argc, argv);
    while (options.Next()) {
        const std::string_view name = options.Name();
        std::string error;
        std::string_view value;
        using dalvex::tools::ParseInteger;
        const bool parsed =
            options.Value(value, error) &&
            ((name == "--cycles" && ParseInteger(value, INT32_MIN, INT32_MAX, cycles)) ||
             (name == "--replugs" && ParseInteger(value, INT32_MIN, INT32_MAX, replugs)) ||
             (name == "--seed" && ParseInteger(value, 0, UINT_MAX, seed)));
        if (!parsed) {
            std::fprintf(stderr, "usage: soak [--cycles N] [--replugs R] [--seed S]\n");
            return dalvex::tools::kUsageStatus;
        }
    }
    if (cycles < 1) cycles = 1;
    if (replugs < 0) replugs = 0;
    return Soak(cycles, replugs, static_cast<unsigned>(seed)).Run();
}
