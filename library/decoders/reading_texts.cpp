/*
 * Keeps, checks and converts the fixed-size character texts that carry a reading. A CallerTexts
 * holds pointers to the caller's buffers plus a copy of their bytes, so those buffers must outlive
 * it. The small helpers edit text in place, while ParseDecimal and PrintWeight build their result
 * locally and write their output only on success. FormatComputedWeight combines these pieces: it
 * adds net and tare as scaled integers when both read exactly, as doubles otherwise, then aligns,
 * signs and zero-pads the sum.
 */
#include "decoders/reading_texts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "decoders/decimal_separator.h"

namespace dalvex {

void ClearText(char* text, std::size_t size) {
    if (text != nullptr) std::memset(text, 0, size);
}

const char* TextRoleName(TextRole role) {
    switch (role) {
        case TextRole::kGross:
            return "gross";
        case TextRole::kTare:
            return "tare";
        case TextRole::kNet:
            return "net";
        case TextRole::kUnit:
            return "unit";
        case TextRole::kCount:
            return "count";
        case TextRole::kProductCode:
            return "product code";
        case TextRole::kUnitPrice:
            return "unit price";
        case TextRole::kTotalPrice:
            return "total price";
        case TextRole::kAverageWeight:
            return "average weight";
        case TextRole::kManufactureDate:
            return "manufacture date";
        case TextRole::kExpiryDate:
            return "expiry date";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers that
    // warn about unhandled enumerators can point out a newly added role.
    return "?";
}

// The snapshot is taken here, so the set must be built before anything overwrites the buffers.
// Entries beyond kTextRoleCount are dropped and take no part in Clear or Restore.
CallerTexts::CallerTexts(std::initializer_list<CallerText> texts) {
    for (const CallerText& text : texts) {
        if (count_ == kTextRoleCount) break;
        Saved& saved = saved_[count_++];
        saved.text = text;
        // The copy below takes TextSize bytes into a buffer of weight-text size; a text size grown
        // past that would overrun it.
        static_assert(sizeof saved.copy >= kWeightTextSize && kWeightTextSize >= kDateTextSize &&
                      kWeightTextSize >= kCodeTextSize && kWeightTextSize >= kCountTextSize);
        // Copies the full buffer size, not up to the first NUL, so each non-null buffer must be
        // readable over its whole size.
        if (text.text != nullptr) std::memcpy(saved.copy, text.text, TextSize(text.role));
    }
}

void CallerTexts::Clear() const {
    for (int i = 0; i < count_; ++i) ClearText(saved_[i].text.text, TextSize(saved_[i].text.role));
}

void CallerTexts::Restore() const {
    for (int i = 0; i < count_; ++i) {
        const Saved& saved = saved_[i];
        if (saved.text.text != nullptr) {
            std::memcpy(saved.text.text, saved.copy, TextSize(saved.text.role));
        }
    }
}

// Judges characters, not number syntax: "1-2,,3" passes. Callers that need a value still have to
// run ParseDecimal.
bool CheckDigits(char* text, int n) {
    for (int i = 0; i < n; ++i) {
        char& c = text[i];
        if ((c >= '0' && c <= '9') || c == ',' || c == '-') continue;
        if (c == ' ') {
            c = '0';
        } else if (c == '.') {
            c = ',';
        } else {
            return false;
        }
    }
    return true;
}

void MoveSignToFront(char* text) {
    char* minus = std::strchr(text, '-');
    if (minus == nullptr) return;
    *minus = ' ';
    // Written after the blank, so a '-' already at position 0 survives. Whatever else stood at
    // position 0 is lost: "  -12.50" becomes "-  12.50".
    text[0] = '-';
}

// Does not stop at a NUL, so all n characters must lie inside the buffer.
void ReplaceChar(char from, char to, char* buffer, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (buffer[i] == from) buffer[i] = to;
    }
}

// `value` is written only on success; callers may rely on its earlier content after false.
bool ParseDecimal(const char* text, char separator, double& value) {
    if (text == nullptr) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;

    // Rewrite into the C form that from_chars reads: '.' as mark, no '+'.
    std::string plain;
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-')) {
        if (*p == '-') plain.push_back('-');
        ++p;
    }
    int digits = 0;
    bool markSeen = false;
    // Letters other than the exponent mark are refused here, so "inf" and "nan", which from_chares
    // would accept, never reach it.
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
            plain.push_back(*p);
        } else if (*p == separator && !markSeen) {
            markSeen = true;
            plain.push_back('.');
        } else {
            return false;
        }
    }
    // Refuses a lone sign or separator and an exponent without a mantissa, such as "e5".
    if (digits == 0) return false;
    if (p < end) {  // exponent
        plain.push_back('e');
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            if (*p == '-') plain.push_back('-');
            ++p;
        }
        if (p == end) return false;
        for (; p < end; ++p) {
            if (*p < '0' || *p > '9') return false;
            plain.push_back(*p);
        }
    }
    double parsed = 0;
    const auto [last, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    // Also refuses a value outside the range of double, such as "1e999".
    if (error != std::errc{} || last != plain.data() + plain.size()) return false;
    value = parsed;
    return true;
}

int IsNumber(const char* text) {
    double ignored = 0;
    return ParseDecimal(text, DecimalSeparator(), ignored) ? 1 : 0;
}

namespace {

// A weight text (its first 8 characters) read exactly: optional blanks around it, an optional
// sign, digits with at most one ',' or '.'. `scaled` is its value in units of its last
// decimal, `decimals` how many digits follow the mark. False for anything else (an exponent
// among others), which the general conversion then judges.
bool ReadExactWeight(const char* text, long long& scaled, int& decimals) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char* begin = text;
    // At most eight characters are read, so `value` cannot overflow and the text needs no
    // terminator within them.
    const char* end = text + strnlen(text, kWeightTextSize - 1);
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) negative = *begin++ == '-';
    long long value = 0;
    int digits = 0;
    // -1 means no mark seen yet; from the mark on it counts decimals. "-0012,50" gives scaled
    // -1250 and decimals 2.
    int afterMark = -1;
    for (const char* p = begin; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            ++digits;
            if (afterMark >= 0) ++afterMark;
        } else if ((*p == ',' || *p == '.') && afterMark < 0) {
            afterMark = 0;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    scaled = negative ? -value : value;
    decimals = afterMark < 0 ? 0 : afterMark;
    return true;
}

// Prints `scaled` units of the `decimals`-th decimal in fixed notation ("-12.50"); the
// length, or -1 when it exceeds `room`.
int PrintScaled(long long scaled, int decimals, char* out, int room) {
    // The digits are gathered before the length is compared with `room`, so `decimals` must not
    // exceed 23.
    char digits[24];
    // Negating in unsigned arithmetic keeps the lowest long long value well defined.
    unsigned long long magnitude =
        scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled) : scaled;
    int count = 0;
    // Collects digits from the last to the first, and goes on until one stands before the mark: 5
    // with two decimals yields 5, 0, 0 and prints as "0.05".
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 || count <= decimals);
    const int length = (scaled < 0 ? 1 : 0) + count + (decimals > 0 ? 1 : 0);
    if (length > room) return -1;
    int at = 0;
    if (scaled < 0) out[at++] = '-';
    for (int i = count - 1; i >= 0; --i) {
        out[at++] = digits[i];
        if (i == decimals && decimals > 0) out[at++] = '.';
    }
    return at;
}

}  // namespace

bool PrintWeight(long long scaled, int decimals, char* text) {
    constexpr int kWidth = static_cast<int>(kWeightTextSize) - 1;
    // Has no room for a terminator, and keeps `text` untouched when the number does not fit.
    char printed[kWidth];
    const int length = PrintScaled(scaled, decimals, printed, kWidth);
    if (length < 0) return false;
    std::memset(text, ' ', static_cast<std::size_t>(kWidth - length));
    std::memcpy(text + (kWidth - length), printed, static_cast<std::size_t>(length));
    text[kWidth] = '\0';
    return true;
}

// `gross` is cleared before the inputs are read, so it must not share a buffer with `net` or
// `tare`. Every early return then leaves it empty.
void FormatComputedWeight(const char* net, const char* tare, char* gross) {
    ClearText(gross, kWeightTextSize);
    int decimals = 0;
    const std::size_t netLength = strnlen(net, kWeightTextSize - 1);
    for (std::size_t i = 0; i < netLength; ++i) {
        if (net[i] == ',' || net[i] == '.') {
            decimals = static_cast<int>(netLength - 1 - i);
            break;
        }
    }
    // The sum in fixed notation with the net's decimals, right-aligned in 8 characters.
    char printed[64];
    int length = -1;
    long long netScaled = 0;
    long long tareScaled = 0;
    int netDecimals = 0;
    int tareDecimals = 0;
    // A tare with more decimals than the net goes to the other branch, where printing rounds the
    // sum to the net's decimals.
    if (ReadExactWeight(net, netScaled, netDecimals) &&
        ReadExactWeight(tare, tareScaled, tareDecimals) && netDecimals <= decimals &&
        tareDecimals <= decimals) {
        // Both read exactly and neither has more decimals than the net's text: the sum is
        // exact in units of the net's last decimal. A zero sum has no sign.
        long long sum = 0;
        for (const auto& [scaled, own] :
             {std::pair{netScaled, netDecimals}, std::pair{tareScaled, tareDecimals}}) {
            // Brings both values to the same unit: "000012,5" and "00000003" give 125 and 3 * 10,
            // so the sum 155 prints as "15.5".
            long long factor = 1;
            for (int i = own; i < decimals; ++i) factor *= 10;
            sum += scaled * factor;
        }
        length = PrintScaled(sum, decimals, printed, 8);
    } else {
        // Turns both marks into '.', so either is accepted, but a text holding two marks is still
        // refused. The zeroed copy keeps its last byte as terminator.
        const auto read = [](const char* text, double& value) {
            char copy[kWeightTextSize] = {};
            std::strncpy(copy, text, kWeightTextSize - 1);
            ReplaceChar(',', '.', copy, static_cast<int>(kWeightTextSize - 1));
            return ParseDecimal(copy, '.', value);
        };
        double netValue = 0;
        double tareValue = 0;
        if (!read(net, netValue) || !read(tare, tareValue)) return;
        const auto print = [&](double value) -> int {
            const auto [end, error] = std::to_chars(printed, printed + sizeof printed - 1, value,
                                                    std::chars_format::fixed, decimals);
            if (error != std::errc{}) return -1;  // far too long for the weight text
            return static_cast<int>(end - printed);
        };
        length = print(netValue + tareValue);
        // A sum that is zero, or rounds to zero at the net's decimals (-0,004 with two),
        // would print as "-0.00": a zero weight has no sign.
        if (length > 0 && std::find_if(printed, printed + length, [](char c) {
                              // Fixed notation holds only digits, '-' and '.', so no digit from 1
                              // to 9 means the printed sum is zero.
                              return c >= '1' && c <= '9';
                          }) == printed + length) {
            length = print(0.0);
        }
    }
    if (length < 0 || length > 8) return;  // the sum does not fit the weight text
    // Source and target overlap, hence memmove, and the blanks go in only after the digits have
    // moved out of the way.
    std::memmove(printed + (8 - length), printed, static_cast<std::size_t>(length));
    std::memset(printed, ' ', static_cast<std::size_t>(8 - length));
    printed[8] = '\0';
    // The sign must move before the blanks become zeros, as it leaves a blank behind: "   -2.50"
    // becomes "-   2.50", then "-0002,50". In the reverse order that blank would stay in the text.
    MoveSignToFront(printed);
    // Called for its conversion of blanks and '.'; the result can be ignored because only
    // characters it accepts are present.
    CheckDigits(printed, 8);
    // The ninth byte is still the NUL from ClearText.
    std::memcpy(gross, printed, 8);
}

}  // namespace dalvex
