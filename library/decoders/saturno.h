#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a Saturno SB 5000 S-II indicator, which transmits continuously. Only
// the gross text (9 bytes) is written; the model number is ignored. Result 2 stable, 1 in
// motion, or 0: no complete frame in four reads, a failed read, or a weight refused by the
// digit check (gross empty).
int ReadSaturnoSB5000(Channel& channel, int32_t model, char* gross);

// Decodes the 12 bytes at `frame` (its CR; the LF 11 bytes later has been received) into
// gross: the five weight characters after the digit check, e.g. "01234", with the sign in
// front of them for a negative weight ("-1234"; "-12345" when the first digit is significant).
// Result 2, 1 (byte 7 'O'), or 0 when the digit check fails (gross empty).
int ParseSaturnoSB5000(const char* frame, char* gross);

}  // namespace dalvex
