#include "decoders/pattern_weight.h"

#include <cstdio>
#include <cstring>

#include "decoders/decimal_separator.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kPatternDecimals = 2;
constexpr int kPatternWidth = 7;  // "0000.00"
constexpr int kTextLength = static_cast<int>(kWeightTextSize) - 1;

}  // namespace

bool ReadValueField(std::string_view field, double& value, int& decimals) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '-' || field[at] == '+')) {
        negative = field[at] == '-';
        ++at;
    }
    double magnitude = 0;
    double scale = 1;
    int digits = 0;
    int after = -1;  // digits after the mark; -1 while no mark was seen
    for (; at < field.size(); ++at) {
        const char c = field[at];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (after < 0) {
                magnitude = magnitude * 10 + (c - '0');
            } else {
                ++after;
                scale *= 10;
                magnitude += (c - '0') / scale;
            }
        } else if ((c == '.' || c == ',') && after < 0) {
            after = 0;
        } else {
            break;
        }
    }
    while (at < field.size() && field[at] == ' ') ++at;
    if (digits == 0 || at != field.size()) return false;
    value = negative ? -magnitude : magnitude;
    decimals = after < 0 ? 0 : after;
    return true;
}

bool PrintPatternWeight(double value, int decimals, char* text) {
    ClearText(text, kWeightTextSize);
    if (decimals < 0) decimals = 0;
    const int wanted = decimals > kPatternDecimals ? decimals : kPatternDecimals;
    for (int shown = wanted; shown >= decimals; --shown) {
        char printed[64];
        // Seven characters with leading zeros, and the sign in front of them.
        const int width = kPatternWidth + (value < 0 ? 1 : 0);
        int length = std::snprintf(printed, sizeof printed, "%0*.*f", width, shown, value);
        // A value that rounds to zero has no sign ("-0000.00" would read as a negative).
        if (length > 0 && printed[0] == '-' && std::strpbrk(printed, "123456789") == nullptr) {
            length = std::snprintf(printed, sizeof printed, "%0*.*f", kPatternWidth, shown, 0.0);
        }
        if (length <= 0 || length > kTextLength) continue;
        if (char* mark = std::strchr(printed, '.')) *mark = DecimalSeparator();
        std::memcpy(text, printed, static_cast<std::size_t>(length));
        return true;
    }
    return false;
}

}  // namespace dalvex
