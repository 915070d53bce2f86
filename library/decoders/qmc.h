#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one printed line of a QMC indicator (model 7): listens for a burst of text and decodes
// its first line. Nothing is sent; the model number is ignored; any text may be null (it is
// then neither cleared nor written). Result 2, or 0 (texts empty) when the line stays silent
// for 1 second, the link fails, or the burst is not a line the decoder knows.
int ReadQMC(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes the `length` bytes of a burst from its first byte: a totals, piece-count or weighing
// line. Result 2, or 0 when the burst is too short for its line, or a weight column holds
// characters the digit check refuses; the four texts are then empty. Null texts are skipped.
int ParseQMC(const char* line, std::size_t length, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
