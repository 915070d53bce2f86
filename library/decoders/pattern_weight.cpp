/*
 * Turns a scale's number field into fixed-width weight text in two steps that share no state
 * except a FieldValue. ReadValueField parses the characters into an integer and a count of
 * decimals, so no floating-point rounding enters. PrintPatternWeight then scales that integer and
 * writes it digit by digit, trying fewer padding decimals until the text fits.
 */
#include "decoders/pattern_weight.h"

#include <cstring>

#include "decoders/decimal_separator.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kPatternDecimals = 2;
constexpr int kPatternWidth = 7;  // "0000.00"
constexpr int kTextLength = static_cast<int>(kWeightTextSize) - 1;
constexpr int kMostDigits = 18;  // what an int64_t holds for sure

int64_t PowerOfTen(int exponent) {
    int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

int DigitCount(int64_t value) {
    int count = 1;
    for (; value >= 10; value /= 10) ++count;
    return count;
}

// Writes `value` as `width` digits, zero-padded, ending just before `end`.
void WriteDigits(int64_t value, int width, char* end) {
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

bool ReadValueField(std::string_view field, FieldValue& value) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') ++at;
    FieldValue read;
    if (at < field.size() && (field[at] == '-' || field[at] == '+')) {
        read.negative = field[at] == '-';
        ++at;
    }
    int digits = 0;
    bool mark = false;
    for (; at < field.size(); ++at) {
        const char c = field[at];
        if (c >= '0' && c <= '9') {
            // Leading zeros count too, so a field of 19 zeros is refused; the limit keeps the next
            // line from overflowing.
            if (++digits > kMostDigits) return false;
            read.digits = read.digits * 10 + (c - '0');
            if (mark) ++read.decimals;
        } else if ((c == '.' || c == ',') && !mark) {
            mark = true;
        } else {
            break;
        }
    }
    while (at < field.size() && field[at] == ' ') ++at;
    if (digits == 0 || at != field.size()) return false;
    // The caller's value changes only on success; a refused field leaves it as it was.
    value = read;
    return true;
}

bool PrintPatternWeight(const FieldValue& value, char* text) {
    ClearText(text, kWeightTextSize);
    if (value.digits < 0 || value.decimals < 0 || value.decimals > kMostDigits) return false;
    // A zero has no sign ("-0000.00" would read as a negative).
    const bool negative = value.negative && value.digits != 0;
    const int wanted = value.decimals > kPatternDecimals ? value.decimals : kPatternDecimals;
    // 123456 needs 9 characters with two decimals, so the second pass prints one. A value with two
    // or more decimals gets a single pass.
    for (int shown = wanted; shown >= value.decimals; --shown) {
        const int extra = shown - value.decimals;
        // Tested before multiplying, so scaled stays within 18 digits and cannot overflow.
        if (DigitCount(value.digits) + extra > kMostDigits) continue;
        const int64_t scaled = value.digits * PowerOfTen(extra);
        const int64_t unit = PowerOfTen(shown);
        const int64_t whole = scaled / unit;
        // The integer part fills the pattern's width (less the mark and the decimals).
        int wholeWidth = kPatternWidth - shown - (shown > 0 ? 1 : 0);
        if (wholeWidth < DigitCount(whole)) wholeWidth = DigitCount(whole);
        const int length = (negative ? 1 : 0) + wholeWidth + (shown > 0 ? 1 + shown : 0);
        if (length > kTextLength) continue;
        char* at = text;
        if (negative) *at++ = '-';
        WriteDigits(whole, wholeWidth, at + wholeWidth);
        at += wholeWidth;
        if (shown > 0) {
            *at++ = DecimalSeparator();
            // The padding keeps zeros after the mark: 12.05 scales to 1205, the remainder is 5,
            // and "05" is written.
            WriteDigits(scaled % unit, shown, at + shown);
        }
        // No terminator is written after the digits, so the text depends on ClearText having
        // zeroed the buffer.
        return true;
    }
    return false;
}

}  // namespace dalvex
