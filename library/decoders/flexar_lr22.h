#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Flexar LR-22 indicator (model 19), which transmits its frame
// without being asked; the model number is ignored. Gross and net both receive the weight.
// The gross is cleared first; the net is written only by an accepted frame and otherwise
// keeps the text it had. Result 2, 1 (in motion), 3 (out of range), or 0: a failed read,
// or four reads without an acceptable frame.
int ReadFlexarLR22(Channel& channel, int32_t model, char* gross, char* net);

// Decodes the 13-byte frame at `frame` (its STX; the CR 12 bytes later has been received)
// into gross and net. Result 2, 1, 3, or 0 when the weight is no number (nothing written).
int ParseFlexarLR22(const char* frame, char* gross, char* net);

}  // namespace dalvex
