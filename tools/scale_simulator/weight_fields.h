// The weight fields every simulated frame is made of: a value in counts (units of the last
// decimal place), written in a field of fixed width, clamped to what the field carries.
#pragma once

#include <cstdint>
#include <string>

namespace dalvex::sim {

struct ScaleState;

// 10 to the power `exponent` (0 or more).
int64_t PowerOfTen(int exponent);

// A value in units of the last decimal place (12.345 at 2 decimals is 1235), rounded half
// away from zero.
int64_t ToCounts(double value, int decimals);

// `value` in `width` digits, '0'-padded on the left ("%0*lld": a negative value keeps its
// '-' within the width).
std::string ZeroPadded(int64_t value, int width);

// A weight magnitude in counts as a field of `width` characters: '0'-padded digits, with
// `mark` before the last `decimals` of them when there are any ("01.234" for 1234 at 3 in 6).
// Another `pad` replaces the leading zeros of the integer part, keeping one before the mark.
std::string WeightField(int64_t magnitude, int decimals, int width, char pad = '0',
                        char mark = '.');

// The largest magnitude, in counts, of a weight field of `width` characters at `decimals`
// (one of the characters is the mark when there are decimals).
int64_t FieldMaxCounts(int width, int decimals);

// The same as a model row's largest-weight function, for a field of `Width` characters.
template <int Width>
int64_t FieldMax(int decimals) {
    return FieldMaxCounts(Width, decimals);
}

// A largest weight that does not depend on the decimals (a field of digits only).
template <int64_t Max>
int64_t CountsUpTo(int /*decimals*/) {
    return Max;
}

// The status character that most answers carry: 'S' out of range, else 'I' in motion, else
// `otherwise`.
char StatusMark(bool over, bool motion, char otherwise);

// The state's weight and tare in counts at `decimals`, as they are and as a field that
// carries at most `max` counts shows them.
struct Weighed {
    int64_t net;        // the weight, with its sign
    int64_t tare;       // never below 0
    bool negative;      // the weight is below 0
    int64_t magnitude;  // the weight's magnitude, at most `max`
    int64_t shownTare;  // the tare, at most `max`
    bool over;          // set out of range, or the weight beyond `max`
    bool tareOver;      // the tare beyond `max`
};
Weighed Weigh(const ScaleState& state, int decimals, int64_t max);

}  // namespace dalvex::sim
