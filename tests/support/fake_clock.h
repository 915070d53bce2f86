// A decoder clock that tests drive: it starts at a fixed count of seconds, and sleeping or a
// silent scripted read moves it forward instead of waiting. Installed for its lifetime.
#pragma once

#include <atomic>
#include <cstdint>

#include "decoders/decoder_clock.h"

namespace dalvex::testing {

class FakeClock final : public DecoderClock {
  public:
    FakeClock();
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    WholeSeconds Now() override;
    Milliseconds NowMs() override;
    void SleepMs(int milliseconds) override;

    void AdvanceMs(int64_t milliseconds) { elapsedMs_ += milliseconds; }
    int64_t ElapsedMs() const { return elapsedMs_.load(); }

  private:
    static constexpr WholeSeconds kStart = 1'700'000'000;
    std::atomic<int64_t> elapsedMs_{0};
};

}  // namespace dalvex::testing
