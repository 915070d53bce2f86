#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a counting QMT indicator (model 21): sends ENQ and NUL and decodes
// the answer between STX and ETX into gross, tare, net, average piece weight (9 bytes each)
// and piece count (6 bytes). Any text may be null for the clearing, but the parse writes
// all five. Result 2 stable; 1 in motion (the previous texts put back); 3 out of range
// (texts all '0'); 0 when the frame is invalid (texts all '0'), the link failed, or no
// answer came (texts empty) to four requests of 2 seconds each.
int ReadQMTContadoraSlot(Channel& channel, char* gross, char* tare, char* net, char* count,
                         char* averageWeight);

// Decodes the `length` bytes of a received frame from its STX to its ETX inclusive. Result
// 1 or 3 by the status byte, else 2, or 0 when the frame is too short for its fields, a
// field fails the digit check, or the piece count needs more than five characters; the
// texts are then all '0' (8 characters, the piece count 5).
int ParseQMTContadora(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                      char* count, char* averageWeight);

}  // namespace dalvex

// The counting decoder's export, ReadQMTContadora (ReadQMTContadoraSlot over the client's handle),
// is declared in the public header under its C++ name.
