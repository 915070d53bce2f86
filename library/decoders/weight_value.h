// The weight of the request-answer and listening protocols that send one weight per answer
// with its own sign, decimal mark and unit (POS scales, balances, generic indicators, ECR and
// HID scales), turned into the reading texts of reading_texts.h. The decoders of those
// protocols only locate the value, the unit, the kind and the status; these functions write
// the texts the same way for all of them.
//
// Weight texts are 8 characters with the sign at position 0, as every decoder writes them;
// one exception: a positive value of exactly 8 characters ("220,0090", a balance's 0.1 mg
// reading) is written without the sign position, since it could not be read at all otherwise.
// The reader's conversion reads such a text right. Wider values are refused, never rounded.
#pragma once

#include <cstdint>
#include <string_view>

namespace dalvex {

// What an answer says its weight is.
enum class WeightKind { kGross, kNet, kUnknown };

// Writes the weight text (9-byte buffer, 8 characters and NUL) of a value field: spaces
// anywhere are ignored, then an optional '+' or '-', then digits with at most one decimal
// mark ('.' or ','), e.g. "  -12.345" -> "-012,345", "0012.34" -> "00012,34", ".5" ->
// "000000,5". Leading zeros are dropped and the text padded with '0'; a mark with no digits
// after it is dropped; a negative zero keeps its '-'. False, with `text` untouched, when the
// field is not such a number or does not fit.
bool RenderWeightText(std::string_view field, char* text);

// Writes a zero weight text with `decimals` decimals (0 gives "00000000", 3 "0000,000").
// Decimals beyond what the text can hold (more than 6) leave it empty.
void RenderZeroText(int decimals, char* text);

// The number of characters after ',' in a weight text; 0 when it has none.
int DecimalsOf(const char* text);

// Writes the 2-character unit text (3-byte buffer) of a received unit token, spaces ignored,
// case ignored: kg, g, mg, t, lb (lb, lbs), oz, ct; "g " and "t " for the one-letter units;
// any other token gives its first two characters in lower case (a one-character token and
// a space); an empty token leaves the unit empty.
void RenderUnitText(std::string_view token, char* unit);

// Spreads one weight text over gross, tare and net (each 9 bytes; a null one is skipped):
// the net always carries the weight. A gross weight has a known zero tare (with the weight's
// decimals) and is also the gross. A net weight with a known tare text gets the computed
// gross, net + tare (empty when it does not fit), and that tare. A net weight without a tare,
// or a weight of unknown kind, leaves gross and tare empty.
void AssignWeight(WeightKind kind, const char* weight, const char* tareOrNull, char* gross,
                  char* tare, char* net);

// The exclusive-or of the bytes.
uint8_t XorCheck(std::string_view bytes);

}  // namespace dalvex
