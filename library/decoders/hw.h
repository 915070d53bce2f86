#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"
#include "decoders/formats.h"

namespace dalvex {

// Reads one reading of a HW price-computing scale: sends ENQ and decodes the
// answer into net (9 bytes), unit price, total price and product code (7 bytes each).
// Result 2 stable, 1 in motion (the four texts keep the values they had before the call),
// 3 out of range (texts empty), or 0: no answer within 1 second, a failed read, an answer
// not starting with STX or without its ETX, or a field refused by the digit check. Any of
// the four texts may be null: that value is decoded and dropped, the others are filled.
int ReadHWSlot(Channel& channel, char* net, char* unitPrice, char* totalPrice, char* productCode);

// Decodes a received answer: `frame` holds 22 bytes with ETX at offset 21, or 27 bytes. Net
// gets 6 characters (sign, then the five weight characters after the digit check), the
// prices their six characters each, the product code four characters ("0000" for the short
// answer); each text is terminated. Result 2, 1 (nothing written), 3 (nothing written) or -1
// when a field fails the digit check (the texts keep what was written up to that field).
// A null text is decoded into scratch space and dropped.
int ParseHW(const char* frame, char* net, char* unitPrice, char* totalPrice, char* productCode);

// Sends the price per kilogram `priceText` (six characters: hundredths, four integer digits
// and two decimals, no separator) framed by STX and ETX, up to four times, each time waiting
// up to 1 second for ACK. Result 1 when the scale acknowledged, 0 otherwise; 0 at once when
// a read fails. A null price, or one shorter than six characters, is not sent: result 0.
int WriteHWSlot(Channel& channel, const char* priceText);

// Writes the six-character price text of `price` (per kilogram) into `out`, terminated:
// hundredths rounded half away from zero, four integer digits and two decimals without a
// separator, e.g. 12.5 -> "001250". Prices below 0 (and NaN) give "000000", prices above
// 9999.99 give "999999", so the text is always six digits.
void FormatPriceText(double price, char out[7]);

}  // namespace dalvex
