// Checks on the weight fields of frames, made before the digit check rewrites them.
//
// The digit check lets a '-' and any number of ',' through and turns spaces into '0', so a
// field such as "12-45", "1.2.3" or one of spaces only would leave it as a text that is no
// weight, or as a zero the scale never sent. The decoders of frames that carry their sign
// apart from the weight test the field's own characters first.
#pragma once

namespace dalvex {

// True when the `n` characters at `field` are digits and spaces with at least one digit,
// plus at most one decimal mark ('.' or ',') when `markAllowed`.
bool IsWeightField(const char* field, int n, bool markAllowed = true);

// Writes `value` (not negative) as exactly `width` digits with leading zeros, without a
// terminator; a value of more digits keeps its last `width`. Cheaper than printf where a
// decoder composes its texts.
void WriteDigits(long value, int width, char* out);

}  // namespace dalvex
