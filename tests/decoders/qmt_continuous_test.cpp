#include "decoders/qmt_continuous.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/guarded_text.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::ScriptedChannel;

// A frame: STX, status bytes A (decimal position code) and B (sign, range, motion, unit),
// an unused status byte, six weight and six tare characters, CR.
std::string Frame(char a, char b, const std::string& weight, const std::string& tare) {
    return std::string(1, '\x02') + a + b + ' ' + weight + tare + '\r';
}

// The kilogram, positive, stable frame of a weight, code 2.
std::string Kg(const std::string& weight) { return Frame('2', '0', weight, "000100"); }

struct Texts {
    GuardedText gross{kWeightTextSize, 'X'};
    GuardedText tare{kWeightTextSize, 'X'};
    GuardedText net{kWeightTextSize, 'X'};
    GuardedText unit{kUnitTextSize, 'X'};

    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
};

TEST(ParseQMTContinuous, DecodesEachStatusAndDecimalPosition) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        const char* net;
        const char* tare;
        const char* gross;
        const char* unit;
    };
    const Case cases[] = {
        {"code 2", Frame('2', '0', "001234", "000100"), 2, "00001234", "00000100", "00001334",
         "kg"},
        {"code 0 drops two", Frame('0', '0', "001234", "000100"), 2, "00001200", "00000100",
         "00001300", "kg"},
        {"code 1 drops one", Frame('1', '0', "001234", "000100"), 2, "00001230", "00000100",
         "00001330", "kg"},
        {"code 3", Frame('3', '0', "001234", "000100"), 2, "000123,4", "000010,0", "000133,4",
         "kg"},
        {"code 4", Frame('4', '0', "001234", "000100"), 2, "00012,34", "00001,00", "00013,34",
         "kg"},
        {"code 5", Frame('5', '0', "001234", "000100"), 2, "0001,234", "0000,100", "0001,334",
         "kg"},
        {"code 6", Frame('6', '0', "001234", "000100"), 2, "000,1234", "000,0100", "000,1334",
         "kg"},
        {"code 7", Frame('7', '0', "001234", "000100"), 2, "00,01234", "00,00100", "00,01334",
         "kg"},
        {"code 4 under other bits", Frame('|', '0', "001234", "000100"), 2, "00012,34", "00001,00",
         "00013,34", "kg"},
        {"negative", Frame('2', '2', "001234", "000100"), 2, "-0001234", "00000100", "-0001134",
         "kg"},
        {"negative below the tare", Frame('2', '2', "000050", "000100"), 2, "-0000050", "00000100",
         "00000050", "kg"},
        {"negative, zero gross", Frame('2', '2', "000100", "000100"), 2, "-0000100", "00000100",
         "00000000", "kg"},
        {"pounds", Frame('2', ' ', "001234", "000100"), 2, "00001234", "00000100", "00001334",
         "lb"},
        {"motion", Frame('2', '8', "001234", "000100"), 1, "00001234", "00000100", "00001334",
         "kg"},
        {"negative in motion", Frame('2', ':', "001234", "000100"), 1, "-0001234", "00000100",
         "-0001134", "kg"},
        {"out of range", Frame('2', '4', "001234", "000100"), 3, "00001234", "00000100", "00001334",
         "kg"},
        {"out of range before motion", Frame('2', '<', "001234", "000100"), 3, "00001234",
         "00000100", "00001334", "kg"},
        {"spaces anywhere", Frame('2', '0', "  1234", " 0 100"), 2, "00001234", "00000100",
         "00001334", "kg"},
        {"space and point", Frame('2', '0', " 12.34", " 00.10"), 2, "00012,34", "00000,10",
         "00012,44", "kg"},
        {"',' in the field, fits", Frame('2', '0', "1234,5", "0000,5"), 2, "001234,5", "000000,5",
         "001235,0", "kg"},
        {"largest gross", Frame('2', '0', "999998", "000001"), 2, "00999998", "00000001",
         "00999999", "kg"},
        // A gross that cannot be formed exactly is left empty.
        {"gross of seven digits", Frame('2', '0', "999999", "000001"), 2, "00999999", "00000001",
         "", "kg"},
        {"',' in the field, too long", Frame('2', '0', "9999,9", "0000,1"), 2, "009999,9",
         "000000,1", "", "kg"},
        {"',' in the weight only", Frame('2', '0', " 12.34", "000100"), 2, "00012,34", "00000100",
         "", "kg"},
        {"'-' in the weight field", Frame('2', '0', "-01234", "000100"), 2, "00-01234", "00000100",
         "", "kg"},
        {"'-' in a negative weight field", Frame('2', '2', "-01234", "000100"), 2, "-0-01234",
         "00000100", "", "kg"},
        {"tare stranger after position 11", Frame('2', '0', "001234", "00x1 0"), 2, "00001234",
         "0000x1 0", "", "kg"},
        // The weight check: nothing but the unit is written.
        {"stranger in the weight", Frame('2', '0', "12a456", "000100"), 0, "", "", "", "kg"},
        {"stranger in the first tare characters", Frame('2', '8', "001234", "x00100"), 0, "", "",
         "", "kg"},
        {"NUL in the weight", Frame('2', ' ', std::string{'0', '0', '\0', '2', '3', '4'}, "000100"),
         0, "", "", "", "lb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texts texts;
        texts.gross.Fill('\0');
        texts.tare.Fill('\0');
        texts.net.Fill('\0');
        // Exactly the frame's bytes, so that a read past them is caught.
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        ASSERT_EQ(frame.size(), 17u);
        EXPECT_EQ(ParseQMTContinuous(frame.data(), texts.gross.data(), texts.tare.data(),
                                     texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.unit.Bytes(), std::string(c.unit) + '\0');
        for (const GuardedText* text : {&texts.gross, &texts.tare, &texts.net}) {
            EXPECT_TRUE(text->Terminated());
        }
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

TEST(ParseQMTContinuous, ANulAmongTheTareCharactersCutsTheFieldShort) {
    // The field's piece keeps its width, padded with spaces; no byte of the text is left
    // unwritten, and the gross cannot be formed.
    struct Case {
        char code;
        const char* tare;
    };
    const Case cases[] = {{'2', "00    00"}, {'0', "00  0000"}, {'4', "0  00,00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Texts texts;
        const std::string bytes =
            Frame(c.code, '0', "001234", std::string{'0', '0', '\0', '1', '0', '0'});
        const std::vector<char> frame(bytes.begin(), bytes.end());
        EXPECT_EQ(ParseQMTContinuous(frame.data(), texts.gross.data(), texts.tare.data(),
                                     texts.net.data(), nullptr),
                  2);
        EXPECT_EQ(texts.tare.Bytes(), std::string(c.tare) + '\0');
        EXPECT_EQ(texts.gross.Bytes(), std::string(kWeightTextSize, '\0'));
        EXPECT_EQ(texts.unit.Bytes(), "XXX");
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// One ReadQMTContinuous over a scripted line. nullopt in the script is a failing read; the
// line is silent once the script is used up.
struct ReadCase {
    const char* what;
    std::vector<std::optional<std::string>> reads;
    int result;
    const char* net;
    const char* unit;
    int readCalls;
    int64_t elapsedMs;  // on the decoder clock: silent reads and pauses
};

// A read asks for one frame, or for the rest of a frame begun; a silent read lasts the serial
// time-out of what it asks for, and every read that fails or delivers nothing is followed by
// a 10 ms pause. What a read leaves of a chunk has arrived and is taken at once.
constexpr int64_t SilentReadMs(int asked) {
    return kReadTotalConstantMs + asked * kReadTotalMultiplierMs + 10;
}
constexpr int64_t kSilentAttemptMs = SilentReadMs(17);

TEST(ReadQMTContinuous, PicksTheLatestCompleteFrameOfTheRunAtTheFirstStx) {
    const std::string partial = Kg("000009").substr(0, 9);
    const std::string five =
        Kg("000001") + Kg("000002") + Kg("000003") + Kg("000004") + Kg("000005");
    const ReadCase cases[] = {
        {"one frame", {Kg("000001")}, 2, "00000001", "kg", 1, 0},
        {"noise before the frame", {"\r\n12 x" + Kg("000001")}, 2, "00000001", "kg", 1, 0},
        {"trailing checksum", {Kg("000001") + "\x5A"}, 2, "00000001", "kg", 1, 0},
        {"three frames and a partial one",
         {Kg("000001") + Kg("000002") + Kg("000003") + partial},
         2,
         "00000003",
         "kg",
         1,
         0},
        {"a block of frames as the scale streams it",
         {(five + five + Kg("000011") + Kg("000012")).substr(0, 200)},
         2,
         "00000011",
         "kg",
         1,
         0},
        {"the run ends at an incomplete frame",
         {Kg("000001") + "\x02zz" + Kg("000002")},
         2,
         "00000001",
         "kg",
         1,
         0},
        {"bytes between complete frames",
         {Kg("000001") + "zz" + Kg("000002")},
         2,
         "00000002",
         "kg",
         1,
         0},
        // The first STX starts an incomplete frame: the attempt fails without a pause and
        // the next block is read.
        {"partial frame first", {partial + five, Kg("000007")}, 2, "00000007", "kg", 2, 0},
        // The second read asks for the missing CR; its silence drops the begun frame.
        {"frame without its CR",
         {Kg("000001").substr(0, 16)},
         0,
         "",
         "",
         4,
         SilentReadMs(1) + 2 * kSilentAttemptMs},
        // The second read asks for the rest of the frame and ends the call with it.
        {"a frame split over two reads is joined",
         {Kg("000001").substr(0, 10), Kg("000001").substr(10)},
         2,
         "00000001",
         "kg",
         2,
         0},
        {"a frame split by a silent read is not joined",
         {Kg("000001").substr(0, 10), "", Kg("000001").substr(10)},
         0,
         "",
         "",
         4,
         10 + kSilentAttemptMs},
        {"a backlog beyond the window gives its newest frame",
         {Kg("000001") + five + five + five + Kg("000013") + partial},
         2,
         "00000013",
         "kg",
         1,
         0},
        // The search for STX stops at the first NUL.
        {"NUL before STX",
         {std::string(1, '\0') + Kg("000001")},
         0,
         "",
         "",
         4,
         3 * kSilentAttemptMs},
        {"noise only", {"noise", "more noise", "\r\r\r", "0000"}, 0, "", "", 4, 0},
        {"silent line", {}, 0, "", "", 4, 4 * kSilentAttemptMs},
        {"failed reads do not end the call",
         {std::nullopt, std::nullopt, std::nullopt, Kg("000001")},
         2,
         "00000001",
         "kg",
         4,
         30},
        {"failing link",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         0,
         "",
         "",
         4,
         40},
        {"empty read then a frame", {"", Kg("000001")}, 2, "00000001", "kg", 2, 10},
        // A frame refused by the weight check ends the call with 0 and its unit.
        {"rejected weight", {Frame('2', ' ', "12a456", "000100"), Kg("000001")}, 0, "", "lb", 1, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        for (const auto& read : c.reads) {
            if (read) {
                channel.link->QueueRead(*read);
            } else {
                channel.link->QueueFailure();
            }
        }
        Texts texts;
        EXPECT_EQ(ReadQMTContinuous(channel.line, 0, texts.gross.data(), texts.tare.data(),
                                    texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.unit.Text(), c.unit);
        if (c.result == 0) {
            // A failed call leaves its texts empty over their whole buffers.
            for (const GuardedText* text : {&texts.gross, &texts.tare, &texts.net}) {
                EXPECT_EQ(text->Bytes(), std::string(kWeightTextSize, '\0'));
            }
            if (*c.unit == '\0') {
                EXPECT_EQ(texts.unit.Bytes(), std::string(kUnitTextSize, '\0'));
            }
        } else {
            EXPECT_EQ(texts.tare.Text(), "00000100");
        }
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
    }
}

TEST(ReadQMTContinuous, WorksWithoutAUnitBuffer) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    channel.link->QueueRead(Frame('4', '2', "001234", "000100"));
    Texts texts;
    EXPECT_EQ(ReadQMTContinuous(channel.line, 3, texts.gross.data(), texts.tare.data(),
                                texts.net.data(), nullptr),
              2);
    EXPECT_EQ(texts.net.Text(), "-0012,34");
    EXPECT_EQ(texts.tare.Text(), "00001,00");
    EXPECT_EQ(texts.gross.Text(), "-0011,34");
    EXPECT_EQ(texts.unit.Bytes(), "XXX");

    // Nor when it fails.
    EXPECT_EQ(ReadQMTContinuous(channel.line, 3, texts.gross.data(), texts.tare.data(),
                                texts.net.data(), nullptr),
              0);
    EXPECT_EQ(texts.net.Bytes(), std::string(kWeightTextSize, '\0'));
    EXPECT_TRUE(texts.GuardsIntact());
}

}  // namespace
}  // namespace dalvex
