#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Decodes the frame at `text` (its CR), of which `length` bytes have been received, into
// gross (9 bytes), printed with the pattern "0000.00" (e.g. "-0012.50" with the user's
// decimal separator). Result 2 stable, 1 in motion, 3 out of range (gross empty), 0 with gross
// empty for a weight that is not a number; -1 (gross empty) when the frame's 8 bytes have not
// all been received. (The format's read, kDigitronFormat, listens for up to 2 seconds for a
// frame.)
int ParseDigitron(const char* text, std::size_t length, char* gross);

}  // namespace dalvex
