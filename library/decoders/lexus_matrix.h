#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Decodes the frame at `text` (its '='), of which `length` bytes have been received, into
// net (9 bytes), printed with the pattern "0000.00" (e.g. "0012.50" with the user's decimal
// separator). (The format's read, kLexusMatrixFormat, listens for up to 2 seconds for a
// frame.) Result 2; 0 (net empty) when `text` does not start with '=' or its value is not a
// number; -1 (net empty) when the value's bytes have not all been received.
int ParseLexusMatrix(const char* text, std::size_t length, char* net);

}  // namespace dalvex
