#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a TAVRO P scale (model 5): sends ENQ and decodes the answer. When the
// scale does not answer, the serial line of `channel` is set to the next speed of 2400,
// 4800, 9600, 19200, 38400, 76800 (skipping the speed it had) and the request repeated, six
// requests in all; the line keeps the last speed tried, so a speed that answered stays. On an
// Ethernet slot the request is repeated without any change to a line. The model number is
// ignored; any text may be null (it is then neither cleared nor written).
// Result 2; 1 in motion (gross, tare and net keep what they held, unit "kg"); 3 out of range
// (unit "kg", the rest empty); -1 when the answer fails the digit check (texts as far as
// decoded); 0 (texts empty) when the link fails or six requests get no answer.
int ReadTAVROP(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes a located answer: `frame` starts at its STX and its ETX is at `etxOffset` (6 or
// more). The short form (ETX at 6) writes the gross only; the long form writes net, tare and
// gross, integers in units of the last digit. Unit "kg" always. Result 2, 1 (nothing else
// written), 3 (nothing else written), or -1 when a text fails the digit check or the frame is
// too short for its form. Null texts are decoded into scratch space and dropped.
int ParseTAVROP(const char* frame, int etxOffset, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
