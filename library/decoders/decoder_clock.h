// The clock of the decoders.
//
// Most decoders that wait for an answer bound each attempt in whole seconds: they note Now() at
// the start of the attempt and stop when the difference reaches the limit, so a limit of N
// seconds ends after more than N-1 and at most N seconds. The seconds are counted on the
// steady clock, which never steps: a change of the calendar time (a time sync at boot, a
// manual change) neither stretches nor cuts an attempt. The decoders of the protocols with
// limits under a few seconds count milliseconds on the same clock instead (NowMs): a limit
// of L ms ends at the first check at which at least L ms have passed, where whole seconds
// could end a 1-second limit almost at once. Short pauses go through SleepMs. All sit behind
// this interface so that tests can drive time without waiting.
#pragma once

#include <cstdint>

namespace dalvex {

// A count of whole seconds on the decoders' clock. Only differences between two counts
// mean anything.
using WholeSeconds = std::int64_t;
// A count of milliseconds on the same clock.
using Milliseconds = std::int64_t;

class DecoderClock {
  public:
    virtual ~DecoderClock() = default;
    // Whole seconds since an arbitrary fixed point; never goes back.
    virtual WholeSeconds Now() = 0;
    // Milliseconds since the same kind of point; never goes back.
    virtual Milliseconds NowMs() = 0;
    // Pauses the calling thread.
    virtual void SleepMs(int milliseconds) = 0;
};

// The clock decoders use: the steady clock unless a test has installed another.
DecoderClock& Clock();

// Installs `clock` for every decoder (null restores the steady clock). For tests: call it
// while no decoder runs; the clock must outlive its installation.
void SetDecoderClock(DecoderClock* clock);

}  // namespace dalvex
