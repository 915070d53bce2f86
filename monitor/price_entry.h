// The checks of the price-per-kilogram entry, before the price goes to the scale.
#pragma once

#include <QLocale>
#include <QString>

namespace kestrom {

// The highest price a HW scale takes, whatever the user's decimal separator.
inline constexpr double kMaxPricePerKg = 9999.99;

struct PriceCheck {
    enum Outcome {
        kBlank,      // empty or only blanks: ask again without a message
        kNotNumber,  // "Digite um valor númerico."
        kTooHigh,    // "O valor deve ser igual ou menor a 9999,99"
        kAccepted,   // `price` goes to the scale (a negative one is the library's to refuse)
    };
    Outcome outcome = kBlank;
    double price = 0.0;
};

// Checks `entry` as the user typed it, read with `locale`'s decimal separator (blanks around
// it allowed, no thousands separators).
PriceCheck CheckPriceEntry(const QString& entry, const QLocale& locale);

}  // namespace kestrom
