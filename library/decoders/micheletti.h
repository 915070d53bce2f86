#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// What the values of a Micheletti indicator count: thousandths of a kilogram (Comercial) or
// whole units (Industrial).
enum class MichelettiValues { kThousandths, kWhole };

// Reads one reading of a Micheletti indicator: sends SOH and decodes the 14-byte answer, up
// to four requests. With kThousandths the texts are "0000.000" with the user's decimal
// separator; with kWhole they are whole numbers. Result 2 stable, 1 in motion, 3 out of range
// (also a thousandths net above 30000, whose texts then read zero), 0 for an unknown status
// byte (the texts are written), or 0 when nothing acceptable arrived (a failed read, an
// attempt of 1 second without an answer, four answers refused). `unit` may be null.
int ReadMicheletti(Channel& channel, MichelettiValues values, char* gross, char* tare, char* net,
                   char* unit);

// ReadMicheletti for the Comercial model (thousandths) and the Industrial model (whole), as
// the dispatch calls them; the model number is ignored.
int ReadMichelettiComercial(Channel& channel, int32_t model, char* gross, char* tare, char* net,
                            char* unit);
int ReadMichelettiIndustrial(Channel& channel, int32_t model, char* gross, char* tare, char* net,
                             char* unit);

// Decodes the 14 bytes at `frame` (its SOH). Writes "kg" into unit (when given), then, if
// the net and tare fields are numbers, net, tare and gross = net + tare as whole-number
// weight texts. Result 2, 1, 3, 0 (unknown status byte) or -1 (a field is no number; only
// the unit is written).
int ParseMicheletti(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
