/*
 * Turns a scale's floating-point weight and tare into integer counts, and counts into padded text.
 * Weigh rounds through ToCounts and clamps to a limit such as FieldMaxCounts gives; WeightField
 * takes a magnitude, so the sign travels separately.
 */
#include "scale_simulator/weight_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scale_simulator/frames.h"

namespace dalvex::sim {

// Exponents above 18 overflow int64_t.
int64_t PowerOfTen(int exponent) {
    int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

int64_t ToCounts(double value, int decimals) {
    // A decimal text such as 2.345 is stored just below its value (234.4999... hundredths);
    // a nudge far below one count but far above that error rounds it as written.
    const double scaled = value * static_cast<double>(PowerOfTen(decimals));
    // The nudge follows the sign, so -2.345 at 2 decimals gives -235, mirroring 235.
    return static_cast<int64_t>(std::llround(scaled + std::copysign(1e-7, scaled)));
}

std::string ZeroPadded(int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

std::string WeightField(int64_t magnitude, int decimals, int width, char pad, char mark) {
    char text[48];
    if (decimals == 0) {
        std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(magnitude));
    } else {
        const int64_t scale = PowerOfTen(decimals);
        // Widths here are minimums: a magnitude above FieldMaxCounts lengthens the field, so clamp
        // first.
        std::snprintf(text, sizeof text, "%0*lld%c%0*lld", width - 1 - decimals,
                      static_cast<long long>(magnitude / scale), mark, decimals,
                      static_cast<long long>(magnitude % scale));
    }
    std::string field = text;
    if (pad != '0') {
        // Stops before the last digit or the mark: with a space pad, "00.234" becomes " 0.234" and
        // "000" becomes "  0".
        for (std::size_t i = 0; i + 1 < field.size() && field[i] == '0' && field[i + 1] != mark;
             ++i) {
            field[i] = pad;
        }
    }
    return field;
}

int64_t FieldMaxCounts(int width, int decimals) {
    // Width 6 at 3 decimals leaves five digits: 99999, shown as 99.999.
    return PowerOfTen(decimals > 0 ? width - 1 : width) - 1;
}

char StatusMark(bool over, bool motion, char otherwise) {
    return over ? 'S' : motion ? 'I' : otherwise;
}

Weighed Weigh(const ScaleState& state, int decimals, int64_t max) {
    Weighed w{};
    w.net = ToCounts(state.weight, decimals);
    w.tare = std::max<int64_t>(ToCounts(state.tare, decimals), 0);
    // Tested after rounding, so -0.001 at 2 decimals is plain zero, not negative.
    w.negative = w.net < 0;
    const int64_t magnitude = w.negative ? -w.net : w.net;
    w.magnitude = std::min(magnitude, max);
    w.shownTare = std::min(w.tare, max);
    // Compares the unclamped magnitude; w.magnitude can never exceed max.
    w.over = state.overRange || magnitude > max;
    w.tareOver = w.tare > max;
    return w;
}

}  // namespace dalvex::sim
