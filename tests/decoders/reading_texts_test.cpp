/*
 * Checks the helpers that turn fixed-width weight texts into numbers and back, clear and restore a
 * caller's buffers, and look up a locale's decimal mark. Most tests walk a table and name the
 * failing row in the message. Helpers that edit in place get a fresh copy of the row's text, and
 * output buffers are prefilled or guarded so that a missing or stray write shows. The tests hand
 * nothing to one another, so their order does not matter.
 */
#include "decoders/reading_texts.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "decoders/decimal_separator.h"
#include "decoders/guarded_text.h"

namespace dalvex {
namespace {

using testing::GuardedText;

// The check rewrites while it scans: a blank becomes '0' and a point becomes ','. Digits, ',' and
// '-' pass, and the first other character ends it with false.
TEST(CheckDigits, ConvertsSpacesAndPointsAndStopsAtTheFirstStranger) {
    struct Case {
        std::string text;
        int n;
        bool result;
        std::string after;
    };
    const Case cases[] = {
        {" 12.5  ", 7, true, "012,500"},
        {"12a4", 4, false, "12a4"},
        {" 1x", 3, false, "01x"},
        {"-01,25", 8, false, "-01,25"},
        {"abc", 0, true, "abc"},
        // Only the first n positions are looked at.
        {"1 2 x y", 3, true, "102 x y"},
        // '+' is no digit; the space before it is converted, the one after is not.
        {" +1 ", 4, false, "0+1 "},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(CheckDigits(text.data(), c.n), c.result) << c.text;
        // Compared after a refusal too, because conversions made before the stranger stay: " 1x"
        // becomes "01x" although the result is false.
        EXPECT_EQ(text, c.after) << c.text;
    }
}

TEST(CheckDigits, StopsAtTheTerminatorOfAShortText) {
    // A check over more positions than the text has fails at its NUL and reads nothing after
    // it: the bytes past the NUL stay as they were.
    char text[10] = {' ', '1', '\0', ' ', '.', 'X', 'X', 'X', 'X', '\0'};
    EXPECT_FALSE(CheckDigits(text, 8));
    EXPECT_EQ(std::string(text, 9), std::string("01\0 .XXXX", 9));
}

// The minus is written over position 0 and its old place turns blank; nothing is shifted. In
// "12-3-4" the leading 1 is therefore lost, giving "-2 3-4", so a text with a minus keeps its
// digits only if it starts with a blank or with that minus.
TEST(MoveSignToFront, PutsTheFirstMinusAtPositionZeroForTheDigitCheck) {
    struct Case {
        std::string text;
        std::string moved;
        std::string checked;  // after the digit check over the whole text
    };
    const Case cases[] = {
        {"  -12.50", "-  12.50", "-0012,50"},
        {"   12.50", "   12.50", "00012,50"},  // no '-': unchanged
        {"-0012,50", "-0012,50", "-0012,50"},  // already in front
        {"12-3-4", "-2 3-4", "-203-4"},        // only the first '-' moves
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        MoveSignToFront(text.data());
        EXPECT_EQ(text, c.moved) << c.text;
        // The blank left by the move becomes '0' here, which is why the move comes first: "
        // -12.50" goes through "-  12.50" to "-0012,50". In the other order it would end as "-0
        // 12,50", with a blank inside.
        EXPECT_TRUE(CheckDigits(text.data(), static_cast<int>(text.size()))) << c.text;
        EXPECT_EQ(text, c.checked) << c.text;
    }
}

TEST(ReplaceChar, ReplacesWithinTheFirstNCharactersOnly) {
    struct Case {
        std::string text;
        char from;
        char to;
        int n;
        std::string after;
    };
    const Case cases[] = {
        {"0012,50", ',', '.', 7, "0012.50"}, {"1.2.3.4", '.', ',', 4, "1,2,3.4"},
        {"1.2.3.4", '.', ',', 0, "1.2.3.4"}, {"aaaa", 'a', 'b', 4, "bbbb"},
        {"0012,50", '.', ',', 7, "0012,50"},  // nothing to replace
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ReplaceChar(c.from, c.to, text.data(), c.n);
        EXPECT_EQ(text, c.after) << c.text << " n=" << c.n;
    }
}

TEST(ParseDecimal, AcceptsWholeNumbersUnderTheGivenSeparator) {
    struct Case {
        const char* text;
        char separator;
        double value;
    };
    const Case cases[] = {
        {"12,5", ',', 12.5},      {"12.5", '.', 12.5},
        {"-0012,50", ',', -12.5}, {"  00001334 ", ',', 1334},
        {"+3", '.', 3},           {",5", ',', 0.5},
        {"5,", ',', 5},           {"1,5e2", ',', 150},
        {"25E-1", '.', 2.5},      {"\t7\t", '.', 7},
    };
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_TRUE(ParseDecimal(c.text, c.separator, value))
            << '"' << c.text << "\" with '" << c.separator << '\'';
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

// The text must be a number from end to end, with blanks allowed just around it. Forms that strtod
// would take, such as "0x10", "inf" and "nan", are refused, and so is "1e999", which a double
// cannot hold.
TEST(ParseDecimal, RefusesAnythingElseAndLeavesTheValue) {
    struct Case {
        const char* text;
        char separator;
    };
    const Case cases[] = {
        {"12.5", ','}, {"12,5", '.'}, {"1,2,3", ','}, {"", '.'},     {"   ", '.'},
        {"-", '.'},    {",", ','},    {"12a", '.'},   {"1e", '.'},   {"e5", '.'},
        {"1e+", '.'},  {"0x10", '.'}, {"inf", '.'},   {"nan", '.'},  {"1 2", '.'},
        {"--1", '.'},  {"+-1", '.'},  {"1-", '.'},    {"1e5.", '.'}, {"1e999", '.'},
    };
    for (const Case& c : cases) {
        double value = 42;
        EXPECT_FALSE(ParseDecimal(c.text, c.separator, value))
            << '"' << c.text << "\" with '" << c.separator << '\'';
        EXPECT_EQ(value, 42) << c.text;
    }
    double value = 42;
    EXPECT_FALSE(ParseDecimal(nullptr, '.', value));
}

TEST(IsNumber, FollowsTheSeparatorReadAtLoad) {
    // The mark is settled outside the test, so the texts are built from it instead of assuming ','
    // or '.'.
    const char separator = DecimalSeparator();
    const std::string withOwn = std::string("12") + separator + "5";
    EXPECT_EQ(IsNumber(withOwn.c_str()), 1);
    EXPECT_EQ(IsNumber(" -0012 "), 1);
    EXPECT_EQ(IsNumber(""), 0);
    EXPECT_EQ(IsNumber("12kg"), 0);
    if (separator == ',' || separator == '.') {
        const std::string withOther = std::string("12") + (separator == ',' ? '.' : ',') + "5";
        EXPECT_EQ(IsNumber(withOther.c_str()), 0);
    }
}

// Net and tare may each use ',' or '.', and the sum comes out with ',' in exactly 8 characters,
// zero-filled after the sign. The net sets the decimals: 12,5 + 0,26 = 12,76 is printed with one
// decimal as 000012,8. A sum that needs 9 characters, such as 99999999 + 1, is refused rather than
// cut.
TEST(FormatComputedWeight, PrintsNetPlusTareWithTheDecimalsOfTheNet) {
    struct Case {
        const char* net;
        const char* tare;
        std::string gross;  // empty: left empty
    };
    const Case cases[] = {
        {"-0012,34", "0000,50", "-0011,84"},
        {"00012,34", "00001,00", "00013,34"},
        {"00001234", "00000100", "00001334"},
        {"-0001234", "00000100", "-0001134"},
        {"000012.5", "00001,2", "000013,7"},   // either separator in each input
        {"0012,500", "0000,25", "0012,750"},   // three decimals from the net
        {"000012,5", "0000,26", "000012,8"},   // the tare's extra decimal is rounded
        {"-0000,50", "0000,50", "00000,00"},   // no negative zero ...
        {"-0000,01", "000,0096", "00000,00"},  // ... not even after rounding
        {"-0000,50", "0000,40", "-0000,10"},
        {"  12,5  ", "0,25", "0012,750"},      // blanks after the net's digits count as decimals
        {"+0012,5", "1e1", "000022,5"},        // a sign, an exponent
        {"00012,", "00001", "00000013"},       // a mark without decimals
        {"99999999", "00000000", "99999999"},  // exactly 8 characters
        {"99999999", "00000001", ""},          // 9 characters do not fit
        {"-9999999", "-0000001", ""},
        {"9999,999", "0001,000", ""},
        {"", "00000100", ""},  // a value that cannot be read
        {"00001234", "", ""},
        {"0012a,00", "00000100", ""},
        {"001,2,34", "00000100", ""},
    };
    for (const Case& c : cases) {
        GuardedText gross(kWeightTextSize, 'X');
        FormatComputedWeight(c.net, c.tare, gross.data());
        EXPECT_EQ(gross.Text(), c.gross) << c.net << " + " << c.tare;
        if (c.gross.empty()) {
            EXPECT_EQ(gross.Bytes(), std::string(kWeightTextSize, '\0')) << c.net;
        } else {
            EXPECT_EQ(gross.Bytes(), c.gross + '\0') << c.net;
        }
        EXPECT_TRUE(gross.GuardsIntact()) << c.net;
    }
}

TEST(FormatComputedWeight, ReadsAtMostEightCharactersOfEachInput) {
    // Nine characters without a terminator within the weight text: only the first eight
    // count, so 00001234 + 00000100.
    const char net[kWeightTextSize] = {'0', '0', '0', '0', '1', '2', '3', '4', '9'};
    const char tare[kWeightTextSize] = {'0', '0', '0', '0', '0', '1', '0', '0', '9'};
    GuardedText gross(kWeightTextSize);
    // Were the ninth characters counted, the sum would be 12349 + 1009 and the text 00013358.
    FormatComputedWeight(net, tare, gross.data());
    EXPECT_EQ(gross.Text(), "00001334");
}

// Padded with blanks on the left and printed with a point, unlike the computed gross. Zero with 6
// decimals fills the 8 characters as 0.000000; with 7 it would need 9 and is refused.
TEST(PrintWeight, PrintsAsPrintfWouldInEightCharactersOrRefuses) {
    struct Case {
        long long scaled;
        int decimals;
        const char* text;  // null: refused
    };
    const Case cases[] = {
        {0, 0, "       0"},        {0, 3, "   0.000"},      {0, 6, "0.000000"},
        {-5, 0, "      -5"},       {-25, 2, "   -0.25"},    {12345678, 0, "12345678"},
        {-1234567, 0, "-1234567"}, {123456789, 0, nullptr}, {-12345678, 0, nullptr},
        {0, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaled);
        char text[kWeightTextSize + 1];
        std::memset(text, 'X', sizeof text);
        EXPECT_EQ(PrintWeight(c.scaled, c.decimals, text), c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(text), c.text);
        } else {
            // Unlike FormatComputedWeight, a refusal leaves the buffer as it was, so a caller must
            // look at the result before using the text.
            EXPECT_EQ(std::string(text, kWeightTextSize), std::string(kWeightTextSize, 'X'));
        }
        EXPECT_EQ(text[kWeightTextSize], 'X');
    }
}

TEST(CallerTexts, ClearsWholeBuffersAndRestoresWhatTheyHeldSkippingNull) {
    GuardedText net(kWeightTextSize), code(kCodeTextSize), date(kDateTextSize);
    net.Set("00012,50");
    code.Set("004200");
    date.Fill('9');  // unterminated: restored byte for byte all the same
    // Each entry gives a role and a pointer but no length, so the number of bytes to clear and
    // restore follows from the role.
    const CallerTexts texts{{TextRole::kNet, net.data()},
                            {TextRole::kUnit, nullptr},
                            {TextRole::kProductCode, code.data()},
                            {TextRole::kExpiryDate, date.data()}};
    texts.Clear();
    EXPECT_EQ(net.Bytes(), std::string(kWeightTextSize, '\0'));
    EXPECT_EQ(code.Bytes(), std::string(kCodeTextSize, '\0'));
    EXPECT_EQ(date.Bytes(), std::string(kDateTextSize, '\0'));

    // A write between Clear and Restore must not count: Restore brings back what was there before
    // Clear, 00012,50.
    net.Set("99999999");
    texts.Restore();
    EXPECT_EQ(net.Text(), "00012,50");
    EXPECT_EQ(code.Text(), "004200");
    EXPECT_EQ(date.Bytes(), std::string(kDateTextSize, '9'));
    for (const GuardedText* text : {&net, &code, &date}) EXPECT_TRUE(text->GuardsIntact());
}

TEST(DecimalSeparatorOfLocale, ReadsTheMarkOfTheNamedLocale) {
    EXPECT_EQ(DecimalSeparatorOfLocale("C"), '.');
    EXPECT_EQ(DecimalSeparatorOfLocale(""), '.');
    EXPECT_EQ(DecimalSeparatorOfLocale(nullptr), '.');
    EXPECT_EQ(DecimalSeparatorOfLocale("xx_NOWHERE.UTF-8"), '.');

#ifndef _WIN32  // Windows has every locale's data
    // A probe for the locale's data. newlocale returns null when it is missing, and the function
    // under test would then give its '.' fallback, which would look like a wrong answer.
    locale_t comma = newlocale(LC_NUMERIC_MASK, "pt_BR.UTF-8", static_cast<locale_t>(nullptr));
    if (comma == static_cast<locale_t>(nullptr)) {
        GTEST_SKIP() << "locale pt_BR.UTF-8 is not installed "
                        "(localedef -i pt_BR -c -f UTF-8 pt_BR.UTF-8 creates it)";
    }
    freelocale(comma);
#endif
    EXPECT_EQ(DecimalSeparatorOfLocale("pt_BR.UTF-8"), ',');
    // Reading a locale's mark leaves the process locale alone.
    EXPECT_EQ(localeconv()->decimal_point[0], '.');
}

}  // namespace
}  // namespace dalvex
