#pragma once

#include <cstddef>
#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a ZQ counting indicator (model 13): sends ENQ, 0xFF and decodes the
// answer into gross (computed), tare, net, piece count, product code, average piece weight,
// manufacture date and expiry date. Buffers of 9, 9, 9, 6, 7, 9, 7 and 7 bytes, all given.
// Result 2; 1 in motion (the eight texts keep what they held); 3 out of range (texts all
// '0'); 0 when a field fails the digit check (texts all '0'), when the link fails, or when
// four requests get no complete answer within 2 seconds each (texts empty).
int ReadZQSlot(Channel& channel, char* gross, char* tare, char* net, char* count, char* productCode,
               char* averageWeight, char* manufactureDate, char* expiryDate);

// Decodes a located answer of `length` bytes, from its STX up to and including its ETX. The
// texts are first filled with '0' characters (8 for the weights, 5 for the count, 6 for the
// code and the dates). Result 2; 1 or 3 (texts all '0'); 0 when the answer is too short to
// hold its fields or a field fails the digit check (texts all '0'). A gross that does not fit
// 8 characters is left empty.
int ParseZQ(const char* frame, std::size_t length, char* gross, char* tare, char* net, char* count,
            char* productCode, char* averageWeight, char* manufactureDate, char* expiryDate);

}  // namespace dalvex
