#include "decoders/decoder_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace dalvex {
namespace {

class SystemClock final : public DecoderClock {
public:
    std::time_t Now() override { return std::time(nullptr); }
    void SleepMs(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SystemClock g_system;
std::atomic<DecoderClock*> g_installed{nullptr};

}  // namespace

DecoderClock& Clock() {
    DecoderClock* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_system;
}

void SetDecoderClock(DecoderClock* clock) { g_installed.store(clock, std::memory_order_release); }

}  // namespace dalvex
