#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a QMR or QMV indicator (models 10 and 11), which send their frames
// by themselves: listens for one frame and decodes it into gross, tare, net (9 bytes each),
// piece count (6 bytes) and product code (7 bytes). Any text may be null for the clearing,
// but the parse writes all five. Result 2 stable; 1 in motion (the previous texts put back);
// 3 out of range or 0 for an invalid frame (texts all '0'); 0 with empty texts when the link
// fails or no frame arrives in four attempts of 10 seconds each.
int ReadQMRSlot(Channel& channel, char* gross, char* tare, char* net, char* count,
                char* productCode);

// Decodes the `length` received bytes of a frame from its STX up to its first ETX. Result 1
// or 3 by the status byte, 2 for a reading, 0 for an unknown status, an unknown length or a
// field that fails the checks; with any result but 2 the texts are all '0' (8 characters,
// piece count 5, product code 6).
int ParseQMR(const char* frame, std::size_t length, char* gross, char* tare, char* net, char* count,
             char* productCode);

}  // namespace dalvex
