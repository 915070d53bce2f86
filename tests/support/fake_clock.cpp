#include "support/fake_clock.h"

namespace dalvex::testing {

FakeClock::FakeClock() { SetDecoderClock(this); }

FakeClock::~FakeClock() { SetDecoderClock(nullptr); }

std::time_t FakeClock::Now() { return kStart + static_cast<std::time_t>(elapsedMs_.load() / 1000); }

void FakeClock::SleepMs(int milliseconds) { AdvanceMs(milliseconds); }

}  // namespace dalvex::testing
