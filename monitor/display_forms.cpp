#include "display_forms.h"

#include <QStringLiteral>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kestrom {
namespace {

// Significant digits a double is written with before it is rounded for display: enough for
// every reading a scale sends, few enough that 1.005 (stored as 1.00499999...) shows 1.01.
constexpr int kSignificantDigits = 15;

QString NonFinite(double value) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// `value` (finite) with `decimals` digits after the point, rounded half away from zero on its
// 15 significant digits. The integer and fraction digits come back apart, without sign.
void FixedDigits(double value, int decimals, std::string& integer, std::string& fraction,
                 bool& negative) {
    // d.dddddddddddddde[+-]x: 15 significant digits and the decimal exponent, always with a
    // '.' whatever the process locale (the application sets the user's, which may have ',').
    char text[48];
    const auto written = std::to_chars(text, text + sizeof text - 1, std::fabs(value),
                                       std::chars_format::scientific, kSignificantDigits - 1);
    *written.ptr = '\0';
    std::string digits;
    const char* cursor = text;
    for (; *cursor != 'e'; ++cursor) {
        if (*cursor != '.') digits += *cursor;
    }
    const int exponent = std::atoi(cursor + 1);
    int pointAt = exponent + 1;  // digits before the decimal point (may be <= 0)

    // Keep the digits up to the last decimal asked for, rounding on the first one dropped.
    const int keep = pointAt + decimals;
    bool roundUp = false;
    if (keep < static_cast<int>(digits.size())) {
        roundUp = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(std::max(keep, 0)));
    } else {
        digits.append(static_cast<std::size_t>(keep) - digits.size(), '0');
    }
    if (roundUp) {
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) {
            digits[static_cast<std::size_t>(i)] = '0';
        }
        if (i >= 0) {
            ++digits[static_cast<std::size_t>(i)];
        } else {
            digits.insert(digits.begin(), '1');
            ++pointAt;
        }
    }
    // Digits now stand for the positions from 10^(pointAt-1) down to 10^-decimals.
    const std::size_t fractionSize = static_cast<std::size_t>(decimals);
    if (pointAt <= 0) {
        integer.assign(1, '0');
        fraction.assign(static_cast<std::size_t>(-pointAt), '0');
        fraction.append(digits);
        fraction.resize(fractionSize, '0');
    } else {
        const std::size_t integerSize = static_cast<std::size_t>(pointAt);
        integer.assign(digits, 0, integerSize);
        fraction.assign(digits, integerSize, std::string::npos);
        const std::size_t firstSignificant = integer.find_first_not_of('0');
        if (firstSignificant == std::string::npos) {
            integer.assign(1, '0');
        } else {
            integer.erase(0, firstSignificant);
        }
    }
    negative = value < 0 && (integer.find_first_not_of('0') != std::string::npos ||
                             fraction.find_first_not_of('0') != std::string::npos);
}

}  // namespace

QString BuildWeightPattern(double decimals) {
    QString pattern = QStringLiteral("0.");
    for (int counter = 0; counter < decimals && counter < kMaxPatternDecimals; ++counter) {
        pattern += QLatin1Char('0');
    }
    return pattern;
}

QString FormatWeight(double value, const QString& pattern, QChar separator) {
    if (!std::isfinite(value)) return NonFinite(value);
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const int decimals = point < 0 ? 0 : static_cast<int>(pattern.size() - point - 1);
    std::string integer, fraction;
    bool negative = false;
    FixedDigits(value, decimals, integer, fraction, negative);
    QString text = QString::fromLatin1(negative ? "-" : "") + QString::fromStdString(integer);
    if (decimals > 0) text += separator + QString::fromStdString(fraction);
    return text;
}

QString FormatGeneral(double value, QChar separator) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (value == 0.0) value = 0.0;  // no "-0"
    QString text = QString::number(value, 'g', kSignificantDigits);
    text.replace(QLatin1Char('.'), separator);
    return text;
}

QString FormatDate(double value) {
    if (!std::isfinite(value)) return NonFinite(value);
    std::string integer, fraction;
    bool negative = false;
    FixedDigits(value, 0, integer, fraction, negative);
    if (integer.size() < 6) integer.insert(0, 6 - integer.size(), '0');
    const QString text = QString::fromLatin1(negative ? "-" : "") + QString::fromStdString(integer);
    return text.mid(0, 2) + QLatin1Char('/') + text.mid(2, 2) + QLatin1Char('/') + text.mid(4, 2);
}

std::optional<QString> StatusLine(int status) {
    switch (status) {
        case kStatusReadError:
            return QStringLiteral("Status: Erro de leitura da balança.(0)");
        case kStatusMotion:
            return QStringLiteral("Status: Peso oscilando. (1)");
        case kStatusStable:
            return QStringLiteral("Status: Peso estável.(2)");
        case kStatusOutOfRange:
            return QStringLiteral(
                "Status: Balança fora de range (sobrecarga/alívio de plataforma) (3)");
        default:
            return std::nullopt;
    }
}

QString IdleStatusLine() { return QStringLiteral("Status: "); }

int TruncateStatus(double status) {
    if (std::isnan(status)) return kStatusReadError;
    const double whole = std::trunc(status);
    if (whole <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (whole >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(whole);
}

}  // namespace kestrom
