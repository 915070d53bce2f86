// The clock of the decoders.
//
// Decoders that wait for an answer bound each attempt with the calendar clock in whole
// seconds: they note Now() at the start of the attempt and stop when the difference reaches
// the limit, so a limit of N seconds ends after more than N-1 and at most N seconds. Their
// short pauses go through SleepMs. Both sit behind this interface so that tests can drive
// time without waiting.
#pragma once

#include <ctime>

namespace dalvex {

class DecoderClock {
public:
    virtual ~DecoderClock() = default;
    // Calendar time in whole seconds.
    virtual std::time_t Now() = 0;
    // Pauses the calling thread.
    virtual void SleepMs(int milliseconds) = 0;
};

// The clock decoders use: the system clock unless a test has installed another.
DecoderClock& Clock();

// Installs `clock` for every decoder (null restores the system clock). For tests: call it
// while no decoder runs; the clock must outlive its installation.
void SetDecoderClock(DecoderClock* clock);

}  // namespace dalvex
