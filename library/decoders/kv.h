#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a KV or Linha W indicator (models 6 and 8): sends ENQ, ETX and decodes
// the answer into gross, tare, net (8 characters each) and unit "kg". The model number is
// ignored; any text may be null (it is then neither cleared nor written). An answer without a
// tare takes the tare of the previous reading from the caller's tare text, so each caller
// (each slot) carries its own.
// Result 2; 1 in motion (gross, tare and net keep what they held, unit "kg"); 3 out of range
// (texts empty); 0 (texts empty) when the link fails, no answer arrives within 5 seconds of a
// request, or four answers in a row fail the digit check.
int ReadKV(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// Decodes a located answer: `frame` starts at its STX and holds either the short frame (ETX
// at offset 8) or the whole long frame (16 bytes). `previousTare` is the caller's tare text as
// it stood before the call (may be null), used when the frame carries no tare. Result 2, or -1
// when net or tare fails the digit check. A gross that does not fit 8 characters is left
// empty. Null texts are decoded into scratch space and dropped.
int ParseKV(const char* frame, char* gross, char* tare, char* net, char* unit,
            const char* previousTare);

}  // namespace dalvex
