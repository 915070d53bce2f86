#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a MIC300 / WT300 indicator, which transmits continuously: listens for
// up to 1 second for a frame. The model number is ignored. Result 2 stable, 1 in motion,
// 3 overload (all four texts empty), or 0 (all four texts empty): no acceptable frame
// within the second, or a failed read.
int ReadWT300(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes the 18 bytes at `frame` (the CR LF at offsets 16 and 17 have been received).
// Weighing form: net and gross get the sign and the seven weight characters after the digit
// check ("00012,34"), tare "00000000", unit the two unit characters. Counting form (byte 13
// 'P'): net gets the sign, '0' and the six count characters, gross and tare "00000000",
// unit "P" and the next character. Result 2 ("ST"), 3 ("OL": nothing written), 1 (any
// other state), or 0 when the digit check fails (the texts may hold what was written before
// the check).
int ParseWT300(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
