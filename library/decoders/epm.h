#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of an EPM SP2400 indicator, which transmits continuously: listens for up
// to 2 seconds for a frame. Only gross (9 bytes) is written. The model number is ignored.
// Result 2, or 0 with gross empty: no frame in time, a failed read, a negative weight or a
// weight refused by the digit check.
int ReadSP2400(Channel& channel, int32_t model, char* gross);

// Reads one reading of an EPM SP4000 indicator as ReadSP2400 does, writing gross, net (7
// characters each) and the tare gross - net ("%i"). Result 2, or 0 with the three texts empty
// (also for a weight that is not a whole number).
int ReadSP4000(Channel& channel, int32_t model, char* gross, char* tare, char* net);

// Decode the frame at `frame` (the first of its four spaces), of which `length` bytes have
// been received. Result 2 or 0 as the reads describe; -1 (texts untouched) when the frame's
// 30 bytes have not all been received.
int ParseSP2400(const char* frame, std::size_t length, char* gross);
int ParseSP4000(const char* frame, std::size_t length, char* gross, char* tare, char* net);

}  // namespace dalvex
