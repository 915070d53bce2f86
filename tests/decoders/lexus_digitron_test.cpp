// The two decoders of indicators that send a bare number, printed with the pattern "0000.00".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/decimal_separator.h"
#include "decoders/digitron.h"
#include "decoders/guarded_text.h"
#include "decoders/lexus_matrix.h"
#include "decoders/line_script.h"
#include "decoders/pattern_weight.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::ScriptedChannel;

// A printed weight as expected: '.' stands for the user's decimal separator.
std::string Printed(std::string text) {
    for (char& c : text) {
        if (c == '.') c = DecimalSeparator();
    }
    return text;
}

TEST(PatternWeight, PrintsFourIntegerDigitsTwoDecimalsAndKeepsEveryDigitSent) {
    const struct {
        std::string field;
        const char* printed;  // nullptr: the field is no number
    } cases[] = {
        {"012.50", "0012.50"},
        {"12.5", "0012.50"},
        {"  12.5", "0012.50"},
        {"12.5  ", "0012.50"},
        {"-12.50", "-0012.50"},
        {"12,50", "0012.50"},
        {"001250", "1250.00"},
        {"0", "0000.00"},
        {"-0.00", "0000.00"},  // no negative zero
        // More decimals than the pattern's are kept.
        {"1.2345", "01.2345"},
        {"-1.234", "-001.234"},
        {".12345", "0.12345"},
        {"1234567890123456789", nullptr},  // more digits than any field holds
        // Too large for the pattern: its padding decimals go first.
        {"123456", "123456.0"},
        {"-12345", "-12345.0"},
        {"99999.", "99999.00"},
        // Not a number.
        {"", nullptr},
        {"abc123", nullptr},
        {"12a456", nullptr},
        {"1.2.3", nullptr},
        {"--12", nullptr},
        {"   .  ", nullptr},
        {std::string("01\0\0\0\0", 6), nullptr},  // bytes not received
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        FieldValue value;
        const bool number = ReadValueField(c.field, value);
        EXPECT_EQ(number, c.printed != nullptr);
        if (!number) continue;
        GuardedText text(kWeightTextSize, 'X');
        EXPECT_TRUE(PrintPatternWeight(value, text.data()));
        EXPECT_EQ(text.Text(), Printed(c.printed));
        EXPECT_TRUE(text.GuardsIntact());
    }
    // A value with digits the field could not hold: refused, nothing written outside.
    GuardedText text(kWeightTextSize, 'X');
    EXPECT_FALSE(PrintPatternWeight({false, 123456789, 0}, text.data()));
    EXPECT_EQ(text.Bytes(), std::string(kWeightTextSize, '\0'));
    EXPECT_TRUE(text.GuardsIntact());
}

TEST(ParseLexusMatrix, DecodesTheValueAfterTheMark) {
    const struct {
        std::string text;
        int result;
        const char* net;
    } cases[] = {
        {"=012.50", 2, "0012.50"},
        {"=_12.50", 2, "0012.50"},
        {"=012.50\r\n", 2, "0012.50"},
        {"=-12.50", 2, "-0012.50"},
        {"=1.2345", 2, "01.2345"},
        // A value that is not a number is no reading, not a stable zero.
        {"=abc123", 0, ""},
        {"=12a456", 0, ""},
        {"=_1x.50", 0, ""},
        {"x012.50", 0, ""},
        // The value has not all arrived.
        {"=012.5", -1, ""},
        {"=_12.5", -1, ""},
        {"=", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GuardedText net(kWeightTextSize, 'X');
        const std::vector<char> bytes(c.text.begin(), c.text.end());  // exactly what arrived
        EXPECT_EQ(ParseLexusMatrix(bytes.data(), bytes.size(), net.data()), c.result);
        EXPECT_EQ(net.Text(), Printed(c.net));
        EXPECT_TRUE(net.Terminated());
        EXPECT_TRUE(net.GuardsIntact());
    }
}

TEST(ParseDigitron, DecodesStatusBitsAndWeight) {
    const struct {
        char status;
        std::string weight;
        int result;
        const char* gross;
    } cases[] = {
        {0x24, "012.50", 2, "0012.50"}, {0x2C, "012.50", 2, "-0012.50"},
        {0x20, "012.50", 1, "0012.50"}, {0x28, "012.50", 1, "-0012.50"},
        {0x30, "012.50", 3, ""},        {0x34, "012.50", 3, ""},
        {0x2C, "000.00", 2, "0000.00"}, {0x24, "123456", 2, "123456.0"},
        {0x24, "1.2345", 2, "01.2345"}, {0x24, "01a.50", 0, ""},
        {0x20, "      ", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.status) << " " << c.weight);
        GuardedText gross(kWeightTextSize, 'X');
        const std::string text = "\r" + std::string(1, c.status) + c.weight;
        const std::vector<char> bytes(text.begin(), text.end());
        EXPECT_EQ(ParseDigitron(bytes.data(), bytes.size(), gross.data()), c.result);
        EXPECT_EQ(gross.Text(), Printed(c.gross));
        EXPECT_TRUE(gross.GuardsIntact());
        // A frame whose weight bytes have not all arrived is not decoded.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            EXPECT_EQ(ParseDigitron(bytes.data(), length, gross.data()), -1);
            EXPECT_EQ(gross.Bytes(), std::string(kWeightTextSize, '\0'));
        }
    }
}

// One call of either format's read over a scripted line.
struct ReadCase {
    const char* what;
    LineScript reads;
    int result;
    const char* text;
    int readCalls;
    int64_t elapsedMs;
};

// A silent 18-byte read lasts 318 ms; the 2-second limit is passed after the seventh.
constexpr int64_t kSilentReadMs = kReadTotalConstantMs + 18 * kReadTotalMultiplierMs;

void Check(const ReadCase& c, const FrameFormat& format, int32_t model) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ScriptedChannel channel(&clock);
    QueueScript(*channel.link, c.reads);
    GuardedText text(kWeightTextSize, 'X');
    EXPECT_EQ(ReadWithFormat(format, channel.line, model, {text.data()}), c.result);
    EXPECT_EQ(text.Text(), Printed(c.text));
    if (c.result == 0) {
        EXPECT_EQ(text.Bytes(), std::string(kWeightTextSize, '\0'));
    }
    EXPECT_TRUE(text.GuardsIntact());
    EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
    EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
}

TEST(LexusMatrixRead, WaitsForTheWholeValueForAtMostTwoSeconds) {
    const ReadCase cases[] = {
        {"one frame", {"=012.50\r\n"}, 2, "0012.50", 1, 0},
        {"noise before the mark", {"\r\n50\r\n=_12.50"}, 2, "0012.50", 1, 0},
        // Eight bytes are in, but two of the value's are not: wait for them.
        {"value split over two reads", {"\r\nxxx=01", "2.50"}, 2, "0012.50", 2, 0},
        {"a byte at a time", {"=", "0", "1", "2", ".", "5", "0"}, 2, "0012.50", 7, 0},
        {"the buffer fills with noise",
         {std::string(18, 'x'), std::string(18, 'y'), "=012.50"},
         2,
         "0012.50",
         3,
         0},
        {"the mark near the end of a block",
         {std::string(14, 'x') + "=012", ".50"},
         2,
         "0012.50",
         2,
         0},
        {"a value that is no number", {"=abc123"}, 0, "", 1, 0},
        {"silent line: no reading, no zero", {}, 0, "", 7, 7 * kSilentReadMs},
        {"failed read", {std::nullopt, "=012.50"}, 0, "", 1, 0},
    };
    for (const ReadCase& c : cases) Check(c, kLexusMatrixFormat, 23);
}

TEST(DigitronRead, WaitsForTheWholeFrameForAtMostTwoSeconds) {
    const ReadCase cases[] = {
        {"one frame", {"\r$012.50"}, 2, "0012.50", 1, 0},
        {"the first frame of a block", {"\r$012.50\r,000.10"}, 2, "0012.50", 1, 0},
        {"noise before the frame", {"50\x05xx\r(012.50"}, 1, "-0012.50", 1, 0},
        // The CR is the last of eight bytes: the weight bytes are still to come.
        {"weight split over two reads", {"1234567\r", "$012.50"}, 2, "0012.50", 2, 0},
        {"the frame in three reads", {"\r", "$01", "2.50"}, 2, "0012.50", 3, 0},
        {"out of range", {"\r0012.50"}, 3, "", 1, 0},
        {"a weight that is no number", {"\r$0x2.50"}, 0, "", 1, 0},
        {"silent line", {}, 0, "", 7, 7 * kSilentReadMs},
        {"failed read", {std::nullopt, "\r$012.50"}, 0, "", 1, 0},
    };
    for (const ReadCase& c : cases) Check(c, kDigitronFormat, 26);
}

}  // namespace
}  // namespace dalvex
