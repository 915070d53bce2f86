#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a QMT indicator on demand, or an RT500 (model 4): sends ENQ and
// decodes the 82-byte answer into gross, tare, net (9 bytes each) and unit (3 bytes, may be
// null). The model number is ignored. Result 2 stable; 1 in motion, 3 out of range or 0 no
// answer within 2 seconds, each with the previous gross, tare and net put back and unit
// "kg"; 0 with empty texts when the link fails. An answer that fails the digit check is
// asked for again, at most four requests in all, each waiting up to 2 seconds.
int ReadQMTDemand(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes the located 82-byte answer at `frame` (its STX; the CR 81 bytes later has been
// received). Result 2, or -1 when a field fails the digit check. `unit` may be null.
int ParseQMTDemand(const char* frame, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
