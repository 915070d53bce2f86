#pragma once

#include <cstdint>

#include "api/Dalvex.h"

namespace dalvex {

// Reads one reading of a Micheletti indicator: sends SOH and decodes the 14-byte answer, up
// to four requests. `model` 14 (Comercial) gives the values in thousandths, as "0000.000"
// texts with the user's decimal separator; 15 (Industrial) leaves them whole. Result 2
// stable, 1 in motion, 3 out of range (also a model 14 net above 30000, whose texts read
// zero), 0 for an unknown status byte (the texts are written), or 0 when nothing acceptable
// arrived (a failed read, an attempt of 1 second without an answer, four answers refused).
// `unit` may be null.
int ReadMicheletti(HANDLE& channel, int32_t model, char* gross, char* tare, char* net, char* unit,
                   int32_t slot);

// Decodes the 14 bytes at `frame` (its SOH). Writes "kg" into unit (when given), then, if
// the net and tare fields are numbers, net, tare and gross = net + tare as whole-number
// weight texts. Result 2, 1, 3, 0 (unknown status byte) or -1 (a field is no number; only
// the unit is written).
int ParseMicheletti(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
