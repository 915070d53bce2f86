#include "decoders/decoder_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace dalvex {
namespace {

class SteadyClock final : public DecoderClock {
  public:
    WholeSeconds Now() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    Milliseconds NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SteadyClock g_steady;
std::atomic<DecoderClock*> g_installed{nullptr};

}  // namespace

DecoderClock& Clock() {
    // Pairs with the release store in SetDecoderClock: a thread that sees the pointer also sees
    // the clock's earlier setup.
    DecoderClock* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_steady;
}

void SetDecoderClock(DecoderClock* clock) { g_installed.store(clock, std::memory_order_release); }

}  // namespace dalvex
