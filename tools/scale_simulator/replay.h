// Playing back a recorded byte trace: the simulator stands in for the scale that was traced,
// so that a capture from the field (dalvex-read --trace) becomes a scale to test against.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/trace_text.h"
#include "scale_simulator/transport.h"

namespace dalvex::sim {

// A reader that does not write what the capture shows it writing is waited for this long
// before the replay goes on without it.
inline constexpr int kReplayRequestWaitMs = 3000;

// Reads the trace lines of `path`, skipping every other line. False with the reason in
// `error` when the file cannot be read, a trace line is malformed (its line number) or there
// is no record at all.
bool LoadTrace(const std::string& path, std::vector<tools::TraceLine>& records, std::string& error);

// Plays `records` to each reader that comes, from the first record: a read record is sent
// when its time comes (its recorded distance from the record before it), a write record is
// waited for until the reader has written as many bytes, or kReplayRequestWaitMs have passed
// since it was due. After the last record the replay starts again when `loop`, else it stays
// silent. Returns when `stopFd` becomes readable. `say` reports what happens.
void RunReplay(const std::vector<tools::TraceLine>& records, bool loop, Transport& transport,
               int stopFd, const std::function<void(const std::string&)>& say);

}  // namespace dalvex::sim
