/*
 * Derives both readings from one atomic millisecond count, so after 1500 ms Now() gives kStart + 1
 * and NowMs() kStart * 1000 + 1500.
 */
#include "support/fake_clock.h"

namespace dalvex::testing {

FakeClock::FakeClock() { SetDecoderClock(this); }

FakeClock::~FakeClock() { SetDecoderClock(nullptr); }

WholeSeconds FakeClock::Now() {
    return kStart + static_cast<WholeSeconds>(elapsedMs_.load() / 1000);
}

Milliseconds FakeClock::NowMs() { return kStart * 1000 + elapsedMs_.load(); }

void FakeClock::SleepMs(int milliseconds) { AdvanceMs(milliseconds); }

}  // namespace dalvex::testing
