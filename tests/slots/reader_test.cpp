// The conversion step of a reader cycle: decoder texts into the measurement record.
#include "slots/reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "decoders/decimal_separator.h"

namespace dalvex {
namespace {

// Checks ConvertReading, which turns the texts a decoder leaves in a ReadingTexts, plus its result
// code, into the numeric fields of a Measurement. The tests fill the texts by hand, pass a result
// code, the user's decimal separator and a decimals count to fall back on, then compare fields,
// status and decimals. No slot or scale runs here. Texts() zeroes the whole record before copying
// three weights in, so a text that a test leaves alone is empty and converts to no value instead
// of failing. The last test checks the separator that the library itself reports.
ReadingTexts Texts(const char* gross, const char* tare, const char* net) {
    ReadingTexts t{};
    std::strcpy(t.gross, gross);
    std::strcpy(t.tare, tare);
    std::strcpy(t.net, net);
    return t;
}

// The separator argument must not decide which mark is accepted: the first two rows give gross and
// net different marks, so one of them always differs from the separator, yet both must convert.
TEST(ConvertReading, ReadsWeightsWithEitherMarkUnderEitherSeparator) {
    struct Case {
        char separator;
        const char* gross;
        const char* net;
        double grossValue;
        double netValue;
        // Expected count of digits after the mark: "0012.345" gives 3, "-0012,34" gives 2, and a
        // text without a mark gives 0.
        int32_t decimals;
    };
    const Case cases[] = {
        {',', "0012.500", "0012.345", 12.5, 12.345, 3},
        {'.', "0012,500", "0012.345", 12.5, 12.345, 3},
        {',', "-0012,34", "-0012,34", -12.34, -12.34, 2},
        {'.', "00012345", "00012345", 12345, 12345, 0},
        {',', "0001,234", "01,234", 1.234, 1.234, 3},  // the six-character net of HW scales
    };
    for (const Case& c : cases) {
        ReadingTexts t = Texts(c.gross, "00000000", c.net);
        // The 7 stands in for an earlier decimals count. No row expects it back, so a converted
        // net must replace it, even "00012345", which sets 0.
        const Measurement m = ConvertReading(t, 2, c.separator, 7);
        EXPECT_EQ(m.Status(), 2) << c.net;
        EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_GROSS], c.grossValue) << c.gross;
        EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_NET], c.netValue) << c.net;
        EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_TARE], 0.0);
        EXPECT_EQ(m.Decimals(), c.decimals) << c.net;
    }
    // The average piece weight is a weight text too.
    for (char separator : {',', '.'}) {
        for (const char* average : {"0,010000", "0.010000"}) {
            ReadingTexts t{};
            std::strcpy(t.averageWeight, average);
            const Measurement m = ConvertReading(t, 2, separator, 0);
            // Gross, tare and net are empty here, yet status 2 survives: an empty text is not a
            // conversion error.
            EXPECT_EQ(m.Status(), 2) << average << " under " << separator;
            EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_AVERAGE_WEIGHT], 0.01)
                << average << " under " << separator;
        }
    }
}

TEST(ConvertReading, AveragePieceWeightConvertsWithEitherMark) {
    for (const char separator : {',', '.'}) {
        for (const char* average : {"0000,012", "0000.012"}) {
            ReadingTexts t = Texts("00012,50", "00000,50", "00012,00");
            std::strcpy(t.averageWeight, average);
            std::strcpy(t.count, "01000");
            const Measurement m = ConvertReading(t, 2, separator, 0);
            EXPECT_EQ(m.Status(), 2) << separator << " " << average;
            EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_AVERAGE_WEIGHT], 0.012)
                << separator << " " << average;
            // Leading zeros do not make the text octal: "01000" is one thousand.
            EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_COUNT], 1000);
        }
    }
}

TEST(ConvertReading, EmptyTextsReadAsNoValueAndKeepTheDecimals) {
    ReadingTexts t{};
    // Decimals of 3 go in and must come out, since an empty net has no digits to count.
    const Measurement m = ConvertReading(t, 0, ',', 3);
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.Decimals(), 3);
    for (double v : {m.fields[DALVEX_FIELD_GROSS], m.fields[DALVEX_FIELD_TARE],
                     m.fields[DALVEX_FIELD_NET], m.fields[DALVEX_FIELD_COUNT],
                     m.fields[DALVEX_FIELD_PRODUCT_CODE], m.fields[DALVEX_FIELD_UNIT_PRICE],
                     m.fields[DALVEX_FIELD_TOTAL_PRICE], m.fields[DALVEX_FIELD_AVERAGE_WEIGHT],
                     m.fields[DALVEX_FIELD_MANUFACTURE_DATE], m.fields[DALVEX_FIELD_EXPIRY_DATE]}) {
        EXPECT_EQ(v, DALVEX_NO_VALUE);
    }
}

TEST(ConvertReading, AnUnconvertibleTextTurnsTheCycleIntoAReadError) {
    ReadingTexts t = Texts("00012,50", "00000,00", "00012,50");
    std::strcpy(t.count, "12A45");
    std::strcpy(t.productCode, "0042");
    const Measurement m = ConvertReading(t, 2, ',', 0);
    // The decoder reported 2, but the letter in "12A45" lowers the whole cycle to 0, while only
    // the count loses its value.
    EXPECT_EQ(m.Status(), 0);
    EXPECT_EQ(m.fields[DALVEX_FIELD_COUNT], DALVEX_NO_VALUE);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_NET], 12.5);  // the other fields are still converted
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_PRODUCT_CODE], 42);
}

TEST(ConvertReading, KeepsTheDecoderResultAndReadsTheOtherTextsAsTheyStand) {
    ReadingTexts t = Texts("", "", "-1,5");
    std::strcpy(t.unitPrice, "001250");
    std::strcpy(t.totalPrice, "001542");
    std::strcpy(t.manufactureDate, "311299");
    std::strcpy(t.averageWeight, "0000,125");
    const Measurement m = ConvertReading(t, 1, ',', 0);
    EXPECT_EQ(m.Status(), 1);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_NET], -1.5);
    // The count follows the net "-1,5", not the three digits of the average weight "0000,125".
    EXPECT_EQ(m.Decimals(), 1);
    // Prices and dates get no scaling or parsing: "001250" is 1250, not 12.50, and "311299" stays
    // one plain number.
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_UNIT_PRICE], 1250);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_TOTAL_PRICE], 1542);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_MANUFACTURE_DATE], 311299);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_AVERAGE_WEIGHT], 0.125);
    EXPECT_EQ(m.fields[DALVEX_FIELD_GROSS], DALVEX_NO_VALUE);
}

TEST(ConvertReading, NeverReadsPastATextBufferLeftUnterminated) {
    ReadingTexts t{};
    // No terminator remains anywhere in the record, so each conversion has to stop at the bound of
    // its own field. Running on into the next one would give more than the eight sevens of gross
    // or the five of count.
    std::memset(&t, '7', sizeof t);  // a decoder that filled every byte
    const Measurement m = ConvertReading(t, 2, ',', 0);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_GROSS], 77777777);
    EXPECT_DOUBLE_EQ(m.fields[DALVEX_FIELD_COUNT], 77777);
    EXPECT_EQ(m.Status(), 2);
}

// Run where the environment names a locale and says which separator it has
// (DALVEX_EXPECTED_SEPARATOR): the library read that very separator when it was loaded.
TEST(UserLocale, TheLibraryReadsTheUsersSeparator) {
    const char* expected = std::getenv("DALVEX_EXPECTED_SEPARATOR");
    // An unset and an empty variable both skip the test, so an ordinary run does not depend on the
    // machine's locale.
    if (expected == nullptr || expected[0] == '\0') GTEST_SKIP() << "no locale named";
    EXPECT_EQ(DecimalSeparator(), expected[0]);
}

}  // namespace
}  // namespace dalvex
