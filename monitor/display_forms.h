// How the monitor writes the values it polls: the weight pattern and weights, general numbers,
// dates and the status line. Pure functions of their arguments, so each form is checked
// under both decimal separators without a window or a scale.
#pragma once

#include <QChar>
#include <QString>
#include <optional>

#include "dalvex/Dalvex.h"

namespace kestrom {

// The status values of information field 0 the monitor shows.
enum StatusCode : int {
    kStatusReadError = DALVEX_STATUS_READ_ERROR,
    kStatusMotion = DALVEX_STATUS_IN_MOTION,
    kStatusStable = DALVEX_STATUS_STABLE,
    kStatusOutOfRange = DALVEX_STATUS_OUT_OF_RANGE,
};

// A pattern never asks for more decimals than a double carries.
constexpr int kMaxPatternDecimals = 15;

// The weight pattern for `decimals` (information field 8): "0." and one "0" per step of a
// counter that starts at 0 and goes up while it stays below `decimals`. 3 gives "0.000";
// 0, a negative value or -99999 give "0.".
QString BuildWeightPattern(double decimals);

// `value` written with the pattern: at least one integer digit, exactly as many decimals as
// the pattern has zeros after its point, rounded half away from zero on the value's 15
// significant digits, `separator` between them, no thousands separator. A pattern without
// decimals writes a whole number without separator. A result that rounds to zero carries no
// minus sign.
QString FormatWeight(double value, const QString& pattern, QChar separator);

// The shortest decimal form of `value` with up to 15 significant digits, `separator` as the
// decimal separator, no thousands separator and no trailing zeros: 12,5  1234  -99999.
QString FormatGeneral(double value, QChar separator);

// A date sent by a scale as six digits: the value rounded to a whole number, written with at
// least six digits (a minus sign in front when negative), shown as its characters 1-2, 3-4
// and 5-6 separated by '/': 311215 shows 31/12/15, 10116 shows 01/01/16, -99999 -0/99/99.
QString FormatDate(double value);

// The status line for `status`, or nothing for a status outside 0 to 3 (the line is then left
// as it was).
std::optional<QString> StatusLine(int status);

// The text of the status line when no reading is shown (after a stop).
QString IdleStatusLine();

// Field 0 as the window keeps it: truncated toward zero, held inside the int range.
int TruncateStatus(double status);

}  // namespace kestrom
