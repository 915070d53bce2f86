#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a QMT-family indicator in continuous mode (models 0, 2, 3). The
// model number is ignored; `unit` may be null. Result 2, 1, 3, or 0 when no complete frame
// was found in four reads.
int ReadQMTContinuous(Channel& channel, int32_t model, char* gross, char* tare, char* net,
                      char* unit);

// Decodes the located frame at `frame` (its STX; the CR 16 bytes later has been received).
// Result 2, 1, 3 or 0 (weight field rejected by the digit check).
int ParseQMTContinuous(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
