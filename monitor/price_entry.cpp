/*
 * Sorts a typed price into blank, unreadable, too high or accepted, testing in that order.
 */
#include "price_entry.h"

#include <cmath>

namespace kestrom {

PriceCheck CheckPriceEntry(const QString& entry, const QLocale& locale) {
    const QString text = entry.trimmed();
    if (text.isEmpty()) return {PriceCheck::kBlank, 0.0};
    QLocale reading = locale;
    // Otherwise "1.234" would read as 1234 where the dot groups thousands.
    reading.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double price = reading.toDouble(text, &ok);
    if (!ok || !std::isfinite(price)) return {PriceCheck::kNotNumber, 0.0};
    if (price > kMaxPricePerKg) return {PriceCheck::kTooHigh, price};
    return {PriceCheck::kAccepted, price};
}

}  // namespace kestrom
