#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Líder LD2052 indicator, which transmits continuously. The five
// texts are cleared (weights and average weight 9 bytes, count 6 bytes; a null one is
// skipped) and only gross is written: the six weight characters after the digit check, e.g.
// "012,34". Result 2 stable, 1 in motion, 3 out of range (gross written in each case), or 0:
// no frame in four reads, a failed read, or a weight refused by the digit check (gross
// "00000000"). A null gross reads nothing and gives 0.
int ReadLD2052Slot(Channel& channel, char* gross, char* tare, char* net, char* count,
                   char* averageWeight);

// Decodes the 11 bytes at `frame` (its SOH; the STX 10 bytes later has been received) into
// gross (9 bytes), as ReadLD2052Slot describes.
int ParseLD2052(const char* frame, char* gross);

}  // namespace dalvex
