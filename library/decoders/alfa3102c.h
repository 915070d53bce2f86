#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of an Alfa 3102C indicator (model 16), which transmits its frame without
// being asked; the model number is ignored and `unit` may be null. Of a run of complete
// frames in one block the newest is decoded. Result 2, 1 (in motion), 3 (out of range), or
// 0: a failed read, a weight or tare that is no number, or four reads without a complete
// frame.
int ReadAlfa3102C(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes the 14-byte frame at `frame` (its STX; the ETX 13 bytes later has been received):
// "kg" into unit (when given), then net (with the sign of status bit 3), tare and gross =
// net + tare with the decimals of status bits 0-2. Result 3 (bit 6), 1 (bit 4), 2, or 0 when
// the weight or the tare is no number (only the unit is written).
int ParseAlfa3102C(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
