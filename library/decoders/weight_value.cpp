#include "decoders/weight_value.h"

#include <cstring>

#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kWidth = static_cast<int>(kWeightTextSize) - 1;

// Places `value` (n characters) in the weight text: a sign position and '0' padding up to
// 7 characters, or the value itself when it is positive and exactly 8 long.
bool PlaceValue(const char* value, int n, bool negative, char* text) {
    char out[kWeightTextSize];
    if (n <= kWidth - 1) {
        out[0] = negative ? '-' : '0';
        std::memset(out + 1, '0', static_cast<std::size_t>(kWidth - 1 - n));
        std::memcpy(out + kWidth - n, value, static_cast<std::size_t>(n));
    } else if (n == kWidth && !negative) {
        std::memcpy(out, value, kWidth);
    } else {
        return false;
    }
    out[kWidth] = '\0';
    std::memcpy(text, out, kWeightTextSize);
    return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool RenderWeightText(std::string_view field, char* text) {
    // The value as it will be written: integer digits without leading zeros, then ',' and
    // the fraction. One character more than fits tells "too wide" apart.
    char value[kWidth + 1];
    int n = 0;
    bool negative = false;
    bool seenAny = false;    // a sign or a digit or the mark
    bool seenDigit = false;  // any digit, a leading zero included
    bool seenMark = false;
    bool fraction = false;  // digits written after the mark
    for (const char c : field) {
        if (c == ' ') continue;
        if ((c == '+' || c == '-') && !seenAny) {
            negative = c == '-';
            seenAny = true;
            continue;
        }
        seenAny = true;
        if (c == '.' || c == ',') {
            if (seenMark) return false;
            seenMark = true;
            if (n == 0) value[n++] = '0';  // "0" for an empty or all-zero integer part
            if (n > kWidth) return false;
            value[n++] = ',';
            continue;
        }
        if (c < '0' || c > '9') return false;
        seenDigit = true;
        if (!seenMark && n == 0 && c == '0') continue;  // a leading zero
        if (n > kWidth) return false;
        value[n++] = c;
        if (seenMark) fraction = true;
    }
    if (!seenDigit) return false;
    if (n == 0) value[n++] = '0';
    if (seenMark && !fraction) --n;  // "12." is 12
    if (n > kWidth) return false;
    return PlaceValue(value, n, negative, text);
}

void RenderZeroText(int decimals, char* text) {
    if (decimals < 0) decimals = 0;
    if (decimals > kWidth - 2) {
        ClearText(text, kWeightTextSize);
        return;
    }
    char value[kWidth];
    int n = 0;
    value[n++] = '0';
    if (decimals > 0) {
        value[n++] = ',';
        std::memset(value + n, '0', static_cast<std::size_t>(decimals));
        n += decimals;
    }
    PlaceValue(value, n, false, text);
}

int DecimalsOf(const char* text) {
    const std::size_t length = strnlen(text, kWeightTextSize - 1);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == ',') return static_cast<int>(length - 1 - i);
    }
    return 0;
}

void RenderUnitText(std::string_view token, char* unit) {
    char first[4] = {};  // the first three characters without spaces, in lower case
    std::size_t length = 0;
    for (const char c : token) {
        if (c == ' ') continue;
        if (length < sizeof first - 1) first[length] = Lower(c);
        ++length;
    }
    unit[0] = unit[1] = unit[2] = '\0';
    if (length == 0) return;
    if (length == 3 && std::strcmp(first, "lbs") == 0) {
        std::memcpy(unit, "lb", 3);
        return;
    }
    // Every other known unit is its own first two characters ("kg", "g ", "mg", "t ", "lb",
    // "oz", "ct"), as is any unknown token.
    unit[0] = first[0];
    unit[1] = length >= 2 ? first[1] : ' ';
}

void AssignWeight(WeightKind kind, const char* weight, const char* tareOrNull, char* gross,
                  char* tare, char* net) {
    // Copies first: the weight is often already in `net`, the tare in `tare`.
    char w[kWeightTextSize] = {};
    std::memcpy(w, weight, strnlen(weight, kWeightTextSize - 1));
    char t[kWeightTextSize] = {};
    if (tareOrNull != nullptr) std::memcpy(t, tareOrNull, strnlen(tareOrNull, kWeightTextSize - 1));
    const auto copy = [](char* to, const char* from) {
        if (to == nullptr) return;
        ClearText(to, kWeightTextSize);
        if (from != nullptr) std::memcpy(to, from, kWeightTextSize - 1);
    };
    copy(net, w);
    if (kind == WeightKind::kGross) {
        copy(gross, w);
        if (tare != nullptr) RenderZeroText(DecimalsOf(w), tare);
    } else if (kind == WeightKind::kNet && tareOrNull != nullptr) {
        if (gross != nullptr) FormatComputedWeight(w, t, gross);
        copy(tare, t);
    } else {
        copy(gross, nullptr);
        copy(tare, nullptr);
    }
}

uint8_t XorCheck(std::string_view bytes) {
    uint8_t check = 0;
    for (const char c : bytes) check ^= static_cast<uint8_t>(c);
    return check;
}

}  // namespace dalvex
