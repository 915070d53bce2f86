#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Tru-Test SR2000 indicator (model 12): sends "{RW}" and decodes the
// answer, up to four requests. The model number is ignored; gross, net and unit may be null,
// tare must be given. Result 2 stable, 1 unstable, or 0: a failed read, no answer within
// 5 seconds of a request, or four answers refused.
int ReadSR2000(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes an answer: the `length` bytes received at `text`, from the first on. Writes "kg"
// into unit, the value with its sign into net (weight text format), the same value with its
// '.' into gross (spaces in either read as '0'), and a zero with the value's decimals
// (printf "%8.Nf") into tare. Result 2, 1 (answer marked 'U'), or -1: the answer does not
// start with '[', has no ']', or its value is not a number that fits the net text. Each of
// gross, tare, net and unit may be null: that text is not written.
int ParseSR2000(const char* text, std::size_t length, char* gross, char* tare, char* net,
                char* unit);

}  // namespace dalvex
