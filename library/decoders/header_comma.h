#pragma once

#include <string_view>

#include "decoders/formats.h"
#include "decoders/weight_value.h"

namespace dalvex {

// What ParseHeaderCommaLine says of a line besides a reading's result code (0 to 3, or -1
// for a weight line it refuses).
inline constexpr int kLineSkipped = 4;  // a line of another kind (a count, a total, no header)
inline constexpr int kTareLine = 5;     // a tare line: its weight went into `tare`

// Decodes one line of a header-comma indicator, without its line end: "ST,GS,+0001.234kg",
// "US,-00183.96  g", "OL,GS,        kg", "01ST,GS,    12.5,kg". The state header (the last
// two characters of the first field) gives the result: ST 2, US 1, OL and UL 3, TL and EC 0
// (no weight is read for these four); QT and unknown headers skip the line. The weight field
// is the first field after the header that holds a digit (the device number and lamp byte
// of the 22-byte form are passed over); identifiers between them set `kind` (GS / G gross,
// NT / N net), a TR, T or PT identifier makes it a tare line, and TW / TN, or a count unit
// (PC, pcs), skip it. The unit ends the weight field or is the field after it. On 1 and 2,
// `weight` (9 bytes) holds the weight text and `unit` (3 bytes, may be null) the unit text;
// -1 and the skips leave both as they were.
int ParseHeaderCommaLine(std::string_view line, char* weight, WeightKind& kind, char* unit,
                         char* tare);

}  // namespace dalvex
