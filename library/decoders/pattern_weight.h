// Weights that a decoder prints itself from a scale's value field, with the pattern
// "0000.00": at least four integer digits, two decimals, the user's decimal separator and a
// leading '-' when negative (e.g. 12.5 gives "0012.50", -3.25 gives "-0003.25"). Used by the
// decoders whose indicators send a bare number (Lexus Matrix, Digitron).
#pragma once

#include <cstdint>
#include <string_view>

namespace dalvex {

// A value as the scale wrote it: ±digits / 10^decimals, exactly.
struct FieldValue {
    bool negative = false;
    int64_t digits = 0;
    int decimals = 0;
};

// Reads a value field as the scale sends it: optional leading spaces, an optional sign,
// digits with at most one '.' or ',' as decimal mark, optional trailing spaces. A field
// with no digit, or with anything else in it (a letter, a NUL of a byte not received), is
// no number: false.
bool ReadValueField(std::string_view field, FieldValue& value);

// Prints `value` into `text` (9 bytes) with the pattern "0000.00". A value with more than
// two decimals keeps them (1.234 gives "001.234"), so no digit the scale sent is lost; one
// too large for the 8 characters gives up the pattern's padding decimals, down to its own
// (123456 gives "123456.0"). False, with `text` empty, when even that does not fit.
bool PrintPatternWeight(const FieldValue& value, char* text);

}  // namespace dalvex
