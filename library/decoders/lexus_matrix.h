#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Lexus Matrix indicator in continuous mode: listens for up to
// 2 seconds for a frame. Only the net text (9 bytes) is written, printed with the pattern
// "0000.00" (e.g. "0012.50" with the user's decimal separator). The model number is ignored.
// Result 2, or 0 with net empty: no complete frame in time, a failed read, or a value that
// is not a number.
int ReadLexusMatrix(HANDLE& channel, int32_t model, char* net, int32_t slot);

// Decodes the frame at `text` (its '='), of which `length` bytes have been received, into
// net. Result 2; 0 (net empty) when `text` does not start with '=' or its value is not a
// number; -1 (net empty) when the value's bytes have not all been received.
int ParseLexusMatrix(const char* text, std::size_t length, char* net);

}  // namespace dalvex
