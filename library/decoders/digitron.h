#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Digitron indicator, which transmits continuously: listens for up to
// 2 seconds for a frame. Only the gross text (9 bytes) is written, printed with the pattern
// "0000.00" (e.g. "-0012.50" with the user's decimal separator). The model number is
// ignored. Result 2 stable, 1 in motion, 3 out of range (gross empty), or 0 with gross empty:
// no complete frame in time, a failed read, or a weight that is not a number.
int ReadDigitron(HANDLE& channel, int32_t model, char* gross, int32_t slot);

// Decodes the frame at `text` (its CR), of which `length` bytes have been received, into
// gross, as ReadDigitron describes; -1 (gross empty) when the frame's 8 bytes have not all
// been received.
int ParseDigitron(const char* text, std::size_t length, char* gross);

}  // namespace dalvex
