// The monitor's number, date and status forms and its price checks, under a point and a comma
// decimal separator, as tables of cases. The suite also runs in a process whose locale has a
// comma (as Kestrom's own, whose application object takes the user's locale): the forms must
// not depend on it.
#include "display_forms.h"

#include <QLocale>
#include <QtTest>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "price_entry.h"

using namespace kestrom;

// addColumn and QFETCH carry the outcome through Qt's meta-type system. The declaration has to
// stand at global scope and before the first use of the type as a column.
Q_DECLARE_METATYPE(PriceCheck::Outcome)

class DisplayFormsTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest runs this once, before the tables. A failure here keeps the tests from running, so
    // the tables cannot pass under the wrong locale.
    void initTestCase() {
        // What Kestrom's application object does at its start.
        std::setlocale(LC_ALL, "");
        // Run under the comma locale, the process must really have it.
        if (const char* expected = std::getenv("DALVEX_EXPECTED_SEPARATOR")) {
            // localeconv reports what setlocale really installed. If the wanted locale does not
            // exist on the machine, the process stays in the "C" locale with a point, and this
            // comparison catches it.
            QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point),
                     QString::fromLatin1(expected));
        }
    }

    // QtTest pairs this table with weightPattern by name and runs that test once per row. Column
    // names and types must match the QFETCH lines there.
    void weightPattern_data() {
        QTest::addColumn<double>("decimals");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("three") << 3.0 << "0.000";
        // With no decimals the pattern keeps its point; FormatWeight then shows neither decimals
        // nor separator.
        QTest::newRow("none") << 0.0 << "0.";
        QTest::newRow("no value") << -99999.0 << "0.";
        // 2.5 gives three zeros, the next whole number up, instead of being cut to two.
        QTest::newRow("fraction counts up") << 2.5 << "0.000";
        // A huge count is capped, so a senseless value from the scale cannot ask for an endless
        // pattern.
        QTest::newRow("absurd is bounded") << 1e12 << "0.000000000000000";
    }
    void weightPattern() {
        QFETCH(double, decimals);
        QFETCH(QString, pattern);
        QCOMPARE(BuildWeightPattern(decimals), pattern);
    }

    // The point in a pattern just marks where the decimals begin; the character shown comes from
    // the separator argument. Point and comma are therefore tested in one process, whatever its
    // locale.
    void weight_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("shown");
        const QChar comma(','), point('.');
        QTest::newRow("decimals filled") << 1.5 << "0.000" << comma << "1,500";
        QTest::newRow("whole pattern") << 12.3 << "0." << comma << "12";
        QTest::newRow("whole pattern point") << 12.3 << "0." << point << "12";
        // The no-value number -99999 gets no special treatment here: it is filled up with decimals
        // like any weight.
        QTest::newRow("no value") << -99999.0 << "0.00" << comma << "-99999,00";
        QTest::newRow("no value point") << -99999.0 << "0.00" << point << "-99999.00";
        // The double nearest 1.005 lies slightly below it, so rounding the binary value would give
        // 1.00. The expected 1.01 requires rounding the decimal digits as a person reads them.
        QTest::newRow("half rounds away") << 1.005 << "0.00" << point << "1.01";
        // Halves go away from zero, so -2.5 becomes -3; rounding to even would give -2.
        QTest::newRow("negative half") << -2.5 << "0." << point << "-3";
        // The carry runs through all the nines and lengthens the integer part by one digit.
        QTest::newRow("carry into integer") << 999.995 << "0.00" << comma << "1000,00";
        QTest::newRow("carry past the point") << 13.335 << "0.00" << comma << "13,34";
        QTest::newRow("digits only") << 13.34 << "0.00" << point << "13.34";
        QTest::newRow("below one") << 0.006 << "0.00" << point << "0.01";
        QTest::newRow("tiny") << 0.0004 << "0.00" << point << "0.00";
        // When rounding leaves nothing but zeros, the sign is dropped as well.
        QTest::newRow("no negative zero") << -0.001 << "0.00" << comma << "0,00";
        // The single zero before the point does not limit the integer part: all six digits stay,
        // and .789 rounds to one decimal.
        QTest::newRow("more decimals than pattern") << 123456.789 << "0.0" << comma << "123456,8";
        QTest::newRow("fewer decimals than pattern") << 12.0 << "0.000" << point << "12.000";
        QTest::newRow("large") << 123456789.0 << "0.00" << point << "123456789.00";
    }
    void weight() {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QChar, separator);
        QFETCH(QString, shown);
        QCOMPARE(FormatWeight(value, pattern, separator), shown);
    }

    // The general form has no pattern: it shows the digits the value needs, without trailing
    // zeros, thousands separators or an exponent in the ranges tested.
    void general_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("shown");
        QTest::newRow("decimal comma") << 12.5 << QChar(',') << "12,5";
        QTest::newRow("decimal point") << 12.5 << QChar('.') << "12.5";
        QTest::newRow("whole") << 1234.0 << QChar(',') << "1234";
        QTest::newRow("no value") << -99999.0 << QChar(',') << "-99999";
        // The sum is stored as 0.30000000000000004. Showing at most fifteen significant digits
        // hides that tail, while the row with fifteen digits still comes out complete.
        QTest::newRow("binary noise hidden") << 0.1 + 0.2 << QChar(',') << "0,3";
        QTest::newRow("no thousands separator") << 1234567.891 << QChar(',') << "1234567,891";
        QTest::newRow("negative zero") << -0.0 << QChar(',') << "0";
        QTest::newRow("fifteen digits") << 123456789012345.0 << QChar('.') << "123456789012345";
    }
    void general() {
        QFETCH(double, value);
        QFETCH(QChar, separator);
        QFETCH(QString, shown);
        QCOMPARE(FormatGeneral(value, separator), shown);
    }

    // A date arrives as a number whose digits are day, month and year in pairs.
    void date_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("six digits") << 311215.0 << "31/12/15";
        // As a number the date has lost its leading zero; 10116 is padded to 010116 before it is
        // cut into pairs.
        QTest::newRow("five digits padded") << 10116.0 << "01/01/16";
        // Padding to six digits puts the zero behind the sign, "-099999". The first six
        // characters, cut in pairs, give -0, 99 and 99.
        QTest::newRow("no value") << -99999.0 << "-0/99/99";
        QTest::newRow("rounded") << 311214.6 << "31/12/15";
        QTest::newRow("zero") << 0.0 << "00/00/00";
        // The pairs come from the first six digits, 311219, so the last pair is the 19 of 1999.
        QTest::newRow("longer keeps first six") << 31121999.0 << "31/12/19";
    }
    void date() {
        QFETCH(double, value);
        QFETCH(QString, shown);
        QCOMPARE(FormatDate(value), shown);
    }

    // The lines are compared exactly, including the space before the bracket, which statuses 1 and
    // 3 have and 0 and 2 do not.
    void statusLine_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");  // empty: the line is left as it was
        QTest::newRow("0") << 0 << "Status: Erro de leitura da balança.(0)";
        QTest::newRow("1") << 1 << "Status: Peso oscilando. (1)";
        QTest::newRow("2") << 2 << "Status: Peso estável.(2)";
        QTest::newRow("3") << 3
                           << "Status: Balança fora de range (sobrecarga/alívio de plataforma) (3)";
        QTest::newRow("frame rejected") << -1 << "";
        QTest::newRow("4") << 4 << "";
        QTest::newRow("no reading yet") << -1000 << "";
    }
    void statusLine() {
        QFETCH(int, status);
        QFETCH(QString, line);
        const std::optional<QString> shown = StatusLine(status);
        // An absent line becomes an empty string here, which matches the empty cells of the table.
        QCOMPARE(shown.value_or(QString()), line);
        QCOMPARE(IdleStatusLine(), QStringLiteral("Status: "));
    }

    // The cut is toward zero: -1.5 gives -1, where rounding down would give -2.
    void truncatesStatus() {
        QCOMPARE(TruncateStatus(2.9), 2);
        QCOMPARE(TruncateStatus(-1.5), -1);
        QCOMPARE(TruncateStatus(-99999.0), -99999);
        // Converting a double outside the range of int is undefined in C++, so large values must
        // be clamped before the cast. NaN fits no range either and is mapped to 0.
        QCOMPARE(TruncateStatus(1e20), std::numeric_limits<int>::max());
        QCOMPARE(TruncateStatus(std::nan("")), 0);
    }

    void priceEntry_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<PriceCheck::Outcome>("outcome");
        QTest::addColumn<double>("price");
        const QString comma = "pt_BR", point = "C";
        QTest::newRow("comma bound") << comma << "9999,99" << PriceCheck::kAccepted << 9999.99;
        QTest::newRow("point bound") << point << "9999.99" << PriceCheck::kAccepted << 9999.99;
        // A price above the bound is still reported with its value, unlike text that is no number.
        QTest::newRow("comma above") << comma << "10000" << PriceCheck::kTooHigh << 10000.0;
        QTest::newRow("point above") << point << "9999.991" << PriceCheck::kTooHigh << 9999.991;
        QTest::newRow("letters") << comma << "abc" << PriceCheck::kNotNumber << 0.0;
        QTest::newRow("blanks") << comma << "   " << PriceCheck::kBlank << 0.0;
        QTest::newRow("empty") << point << "" << PriceCheck::kBlank << 0.0;
        QTest::newRow("blanks around") << comma << " 12,5 " << PriceCheck::kAccepted << 12.5;
        QTest::newRow("other separator") << comma << "12.50" << PriceCheck::kNotNumber << 0.0;
        QTest::newRow("comma under point") << point << "12,50" << PriceCheck::kNotNumber << 0.0;
        // A point is the thousands separator of pt_BR, yet it is refused, so that a misplaced
        // separator cannot silently change the amount.
        QTest::newRow("thousands refused") << comma << "1.234,5" << PriceCheck::kNotNumber << 0.0;
        // Just the upper bound is checked here; a negative price passes and is left to the
        // library.
        QTest::newRow("negative for the library") << point << "-1" << PriceCheck::kAccepted << -1.0;
        // Common number parsers read "inf" as a value, so it has to be turned down explicitly.
        QTest::newRow("infinity") << point << "inf" << PriceCheck::kNotNumber << 0.0;
    }
    void priceEntry() {
        QFETCH(QString, locale);
        QFETCH(QString, entry);
        QFETCH(PriceCheck::Outcome, outcome);
        QFETCH(double, price);
        const PriceCheck check = CheckPriceEntry(entry, QLocale(locale));
        QCOMPARE(check.outcome, outcome);
        // For the other outcomes the 0.0 in the table is a filler and says nothing about
        // check.price.
        if (outcome == PriceCheck::kAccepted || outcome == PriceCheck::kTooHigh) {
            QCOMPARE(check.price, price);
        }
    }
};

// No application object is created, which is why initTestCase sets the locale itself.
QTEST_APPLESS_MAIN(DisplayFormsTest)
#include "display_forms_test.moc"
