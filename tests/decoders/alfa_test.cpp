// The two Alfa decoders: 14-byte frames with a status byte (3102C) and text lines (3101C).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/alfa3101c.h"
#include "decoders/alfa3102c.h"
#include "decoders/decoder_texts.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::LineScript;
using testing::QueueScript;
using testing::ScriptedChannel;
using testing::WeightTexts;

// STX, status byte, an unused byte, five weight and five tare digits, ETX.
std::string Frame(int status, const std::string& weight, const std::string& tare) {
    // Starting from a std::string makes each + append a character, and the cast turns the int
    // status into one byte. With five-digit arguments the length is 1 + 1 + 1 + 5 + 5 + 1 = 14;
    // nothing here pads or cuts an argument of another length.
    return std::string(1, '\x02') + static_cast<char>(status) + ' ' + weight + tare + '\x03';
}

// The rows combine status bits: the low three give the decimals, 0x08 the minus of the net, 0x10
// motion (result 1) and 0x40 out of range (result 3), which wins over motion in 0x50. So 0x2A
// means two decimals and a minus: -12,34 plus a tare of 1,00 gives a gross of -11,34, with the
// sign in place of a leading zero to keep eight characters.
TEST(ParseAlfa3102C, PlacesTheDecimalCommaAndSumsTheGross) {
    // The expected texts stand as net, tare, gross, while the parser takes gross, tare, net, unit.
    // They are all plain character pointers, so a mix-up compiles.
    struct Case {
        const char* what;
        std::string frame;
        int result;
        const char* net;
        const char* tare;
        const char* gross;
    };
    const Case cases[] = {
        {"two decimals", Frame(0x22, "01234", "00100"), 2, "00012,34", "00001,00", "00013,34"},
        {"negative", Frame(0x2A, "01234", "00100"), 2, "-0012,34", "00001,00", "-0011,34"},
        {"negative below the tare", Frame(0x2A, "00050", "00100"), 2, "-0000,50", "00001,00",
         "00000,50"},
        {"no decimals", Frame(0x20, "01234", "00100"), 2, "00001234", "00000100", "00001334"},
        {"one decimal", Frame(0x21, "01234", "00100"), 2, "000123,4", "000010,0", "000133,4"},
        {"four decimals", Frame(0x24, "01234", "00100"), 2, "000,1234", "000,0100", "000,1334"},
        {"in motion", Frame(0x32, "01234", "00100"), 1, "00012,34", "00001,00", "00013,34"},
        {"out of range over motion", Frame(0x50, "01234", "00100"), 3, "00001234", "00000100",
         "00001334"},
        {"blanks in front", Frame(0x22, "  234", "  100"), 2, "00002,34", "00001,00", "00003,34"},
        // A sum of six digits keeps them all.
        {"gross of six digits", Frame(0x22, "99999", "00001"), 2, "00999,99", "00000,01",
         "01000,00"},
        // Decimals 5 to 7: no comma, the texts as sent.
        {"decimals 5", Frame(0x25, "01234", "00100"), 2, "001234", "00100", "01334"},
        {"decimals 7, negative", Frame(0x2F, "01234", "00100"), 2, "-01234", "00100", "-01134"},
        // Refused with 0: only the unit is written.
        {"letter in the weight", Frame(0x22, "01A34", "00100"), 0, "", "", ""},
        {"point in the weight", Frame(0x22, "012.4", "00100"), 0, "", "", ""},
        {"blank weight", Frame(0x22, "     ", "00100"), 0, "", "", ""},
        {"sign in the tare", Frame(0x22, "01234", "-0100"), 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy holds the frame bytes without the terminator a std::string keeps behind them:
        // the parser gets a bare pointer and has to work by fixed positions.
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        // The parser is told no length, so a row with a short weight or tare must stop the test
        // here, before the call.
        ASSERT_EQ(frame.size(), 14u);
        WeightTexts texts;
        EXPECT_EQ(ParseAlfa3102C(frame.data(), texts.gross.data(), texts.tare.data(),
                                 texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        // Checked for refused rows too, because the unit is written even when the result is 0.
        EXPECT_EQ(texts.unit.Text(), "kg");
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// The run starts at the first STX and advances a whole frame at a time. In the first row "xx" is
// skipped, frames stand at offsets 2, 16 and 30, and the five bytes left over are no frame, so the
// third one is decoded. Stepping byte by byte would fail on the stray ETX row: from the status
// byte at offset 1 to that ETX at offset 14 there are again 14 bytes between an STX and an ETX.
TEST(ReadAlfa3102C, DecodesTheNewestFrameOfTheRunAtTheFirstStx) {
    // The three frames differ in their weight alone, so the net text tells which one was decoded.
    const std::string one = Frame(0x20, "00001", "00000");
    const std::string two = Frame(0x20, "00002", "00000");
    const std::string three = Frame(0x20, "00003", "00000");
    struct Case {
        const char* what;
        LineScript reads;
        int result;
        const char* net;
        int readCalls;
    };
    // Two rows show what is kept between reads. A frame cut after nine bytes is completed by the
    // next read. An STX with 14 bytes behind it but no ETX at its end costs the whole block: the
    // good frame after "zz" is lost and the net comes from the second read.
    const Case cases[] = {
        {"three frames", {"xx" + one + two + three + two.substr(0, 5)}, 2, "00000003", 1},
        {"the run ends at an incomplete frame", {one + "\x02zz" + two}, 2, "00000001", 1},
        // Status 0x02 (two decimals, stable) equals STX: it starts no frame of the run.
        {"status bytes equal to STX",
         {Frame(0x02, "00001", "00000") + Frame(0x02, "00002", "00000") +
          Frame(0x02, "00003", "00000")},
         2,
         "00000,03",
         1},
        {"status STX and a stray ETX after the frame",
         {Frame(0x02, "01234", "00100") + "\x03" + "zzzz"},
         2,
         "00012,34",
         1},
        {"first STX incomplete", {"\x02zz" + one, two}, 2, "00000002", 2},
        {"frame split over two reads", {"zz" + one.substr(0, 9), one.substr(9)}, 2, "00000001", 2},
        {"noise only", {"abc", "def", "\x03", "ghi"}, 0, "", 4},
        {"silent line", {}, 0, "", 4},
        {"a failed read ends the call", {std::nullopt, one}, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock and channel for each row start the elapsed time and the read count at zero
        // and leave no unread bytes to the next row. The channel is given the clock's address, so
        // the clock is declared first and outlives it.
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        WeightTexts texts;
        EXPECT_EQ(ReadAlfa3102C(channel.line, 16, texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_TRUE(texts.GuardsIntact());
        // The row is picked by its name, so the two strings have to change together.
        if (std::string(c.what) == "silent line") {
            // Each empty read waits its time-out of one frame (14 bytes) and pauses twice 10 ms.
            EXPECT_EQ(clock.ElapsedMs(),
                      4 * (kReadTotalConstantMs + 14 * kReadTotalMultiplierMs + 20));
        }
    }
}

// A line of the 3101C: prefix, sign, five weight characters, position 9, four unused
// characters, five tare characters, one unused character.
std::string Line(const std::string& prefix, char sign, const std::string& weight, char ninth,
                 const std::string& tare) {
    // Counted from zero, the sign is at 3, the weight at 4 to 8, the ninth character at 9 and the
    // tare at 14 to 18; with a three-character prefix the line is 20 characters long.
    return prefix + sign + weight + ninth + "abcd" + tare + " ";
}

const std::string kPlain = Line("BR:", ' ', "01234", ' ', "00100");

// The net text is the sign position (a blank becomes 0), the five weight characters and position
// 9, with a point turned into a comma. Under "PL:" the gross is calculated, 1234 + 100 = 1334;
// under the other prefixes used here it repeats the net text and leaves the tare out.
TEST(ParseAlfa3101C, ReadsTheFixedPositions) {
    struct Case {
        const char* what;
        std::string line;
        int result;
        const char* gross;
        const char* net;
        const char* tare;
    };
    // Position 9 can belong to the number. With '5' there, 01234 becomes 12345 and the gross
    // 12445; in the row written out in full it holds the second decimal, so 12,34 + 1,0 gives
    // 13,34. A 'k' there is copied for "BR:" but refused for "PL:", where the sum needs a number.
    const Case cases[] = {
        {"net reading", Line("PL:", ' ', "01234", ' ', "00100"), 2, "001334", "001234 ", "00100"},
        {"negative net reading", Line("PL:", '-', "01234", ' ', "00100"), 2, "-001134", "-01234 ",
         "00100"},
        {"in motion", Line("**:", ' ', "01234", ' ', "00100"), 1, "001234 ", "001234 ", "00100"},
        {"plain weight", kPlain, 2, "001234 ", "001234 ", "00100"},
        {"position 9 as it stands", Line("BR:", ' ', "01234", 'k', "00100"), 2, "001234k",
         "001234k", "00100"},
        {"position 9 a digit", Line("PL:", ' ', "01234", '5', "00100"), 2, "012445", "0012345",
         "00100"},
        // With decimals the gross is net plus tare at the net's decimals, in 8 characters.
        {"decimals", Line("PL:", ' ', "12.34", ' ', "00100"), 2, "00112,34", "012,34 ", "00100"},
        {"decimals in net and tare", "PL: 012.34kg  001.0 ", 2, "00013,34", "0012,34", "001,0"},
        {"negative, decimals", Line("PL:", '-', "012.3", ' ', "001.5"), 2, "-00010,8", "-012,3 ",
         "001,5"},
        // Refused: nothing written.
        {"too short for the tare", "PL: 01234 abcd00", -1, "", "", ""},
        {"blank weight", Line("PL:", ' ', "     ", ' ', "00100"), -1, "", "", ""},
        {"letter in the weight", Line("BR:", ' ', "01x34", ' ', "00100"), -1, "", "", ""},
        {"letter in the tare", Line("BR:", ' ', "01234", ' ', "00x00"), -1, "", "", ""},
        {"a net reading's net no number", Line("PL:", ' ', "01234", 'k', "00100"), -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WeightTexts texts;
        // The order here is gross, net, tare, unlike the 3102C parser. The text is passed with its
        // terminator, which is how the row of 16 characters can be found to end inside the tare.
        EXPECT_EQ(
            ParseAlfa3101C(c.line.c_str(), texts.gross.data(), texts.net.data(), texts.tare.data()),
            c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// A line runs from a line feed to the next carriage return. The streamed row starts seven
// characters into a line, so its first line feed is at offset 14 and the line behind it is taken,
// not the remainder in front.
TEST(ReadAlfa3101C, TakesTheLineAfterTheFirstLineFeed) {
    const std::string line = "\n" + kPlain + "\r";
    const std::string other = "\n" + Line("BR:", ' ', "00042", ' ', "00000") + "\r";
    const std::string refused = "\nPL: 01234\r";
    struct Case {
        const char* what;
        LineScript reads;
        int result;
        const char* net;
        int readCalls;
    };
    // The read counts show the limits. Nine reads without a line feed and ten refused lines both
    // stop at eight calls. The line split by a pause takes six: two with bytes and four empty, as
    // many empty ones as on the silent line; the pause also drops the part already received.
    const Case cases[] = {
        {"lines as streamed",
         {(kPlain + "\r\n" + kPlain + "\r\n" + kPlain).substr(7, 88)},
         2,
         "001234 ",
         1},
        {"out of range", {"\nSAT 0000\r" + line}, 3, "", 1},
        {"SOB anywhere in the line", {"\n  xSOBx\r"}, 3, "", 1},
        // The first line feed's line runs on too long: the whole block goes, good line and all.
        {"a line without its CR in reach",
         {"\n" + std::string(21, 'x') + line, other},
         2,
         "000042 ",
         2},
        {"a line split over two reads",
         {"xx\n" + kPlain.substr(0, 8), kPlain.substr(8) + "\r"},
         2,
         "001234 ",
         2},
        {"a line split by a pause",
         {"\n" + kPlain.substr(0, 8), "", kPlain.substr(8) + "\r"},
         0,
         "",
         6},
        {"refused, then a good line", {refused, other}, 2, "000042 ", 2},
        {"refused, then a failed read", {refused, std::nullopt}, -1, "", 2},
        {"no line feed", {"abc", "def", "ghi", "jkl", "mno", "pqr", "stu", "vwx", "yz"}, 0, "", 8},
        {"only refused lines", LineScript(10, refused), -1, "", 8},
        {"silent line", {}, 0, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        WeightTexts texts;
        EXPECT_EQ(ReadAlfa3101C(channel.line, 20, texts.gross.data(), texts.net.data(),
                                texts.tare.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        // Whole buffers are compared, since Text() could look empty with bytes left behind the
        // first null. Out of range and refused lines must leave no trace of a weight.
        if (c.result != 2) {
            for (const auto* text : {&texts.gross, &texts.net, &texts.tare}) {
                EXPECT_EQ(text->Bytes(), std::string(kWeightTextSize, '\0'));
            }
        }
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

}  // namespace
}  // namespace dalvex
