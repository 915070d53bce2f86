#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Rice Lake IQPLUS 810 indicator (model 1), which transmits its frame
// without being asked. The model number is ignored; gross, net and unit may be null, tare
// must be given. Result 2 stable, 1 in motion, 3 out of range, 0 for status 'I' (the weight
// is written), for a polarity byte other than space or '-' (no weight is written), for a
// failed read, or when four reads brought no acceptable frame.
int ReadIQPlus810(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes the 13-byte frame at `frame` (its STX; the CR 12 bytes later has been received).
// The weight goes, with its sign in front, into gross for a gross reading and into net for a
// net reading; the other one becomes "00000000". Result 2, 1, 3, 0 (status 'I', or an
// invalid polarity byte: nothing written but the unit), or -1 for an invalid status, unit,
// weight or gross/net byte. Each of gross, net and unit may be null: that text is not
// written, and the frame is judged all the same.
int ParseIQPlus810(const char* frame, char* gross, char* net, char* unit);

}  // namespace dalvex
