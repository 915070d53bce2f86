#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of an Alfa 3101C indicator (model 20), which transmits text lines
// without being asked; the model number is ignored. Note the order of the texts: gross, net,
// tare. Result 2, 1 (in motion), 3 (a line reporting "SOB" or "SAT"; no text is written), or
// 0 or -1 when no line was accepted: four empty reads give 0, and a failed read or eight
// reads without an accepted line give -1 if a line of this call was refused, else 0.
int ReadAlfa3101C(Channel& channel, int32_t model, char* gross, char* net, char* tare);

// Decodes one line (the characters after its LF, terminated where its CR stood). Net gets
// the sign and the five weight characters followed by the line's position 9 as it is; tare
// the five tare characters; gross net + tare on a "PL:" line and a copy of the net on any
// other. Result 1 ("**:" line), 2, or -1 when a field is no number (nothing written).
int ParseAlfa3101C(const char* line, char* gross, char* net, char* tare);

// Decodes the `length` bytes at `frame`: an LF, the line and its CR within the next 21
// characters. Result 3 when the line holds "SOB" or "SAT" (no text written), 0 when the
// bytes hold no such line, otherwise that of ParseAlfa3101C.
int ParseAlfa3101CFrame(const char* frame, std::size_t length, char* gross, char* net, char* tare);

}  // namespace dalvex
