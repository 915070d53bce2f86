#include "decoders/iqplus810.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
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

// STX, polarity, seven weight characters, unit code, 'G' or 'N', status, CR.
std::string Frame(char polarity, const std::string& weight, char unit, char kind, char status) {
    return std::string(1, '\x02') + polarity + weight + unit + kind + status + '\r';
}

// The two readings differ in weight, so the net text tells which of the queued frames was
// accepted.
const std::string kNet = Frame(' ', "  125.5", 'K', 'N', ' ');
const std::string kOther = Frame(' ', "   42.0", 'K', 'N', ' ');

TEST(ParseIQPlus810, DecodesStatusPolarityUnitAndKind) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        const char* gross;
        const char* net;
        const char* unit;
    };
    // The kind decides which text gets the weight, and the other one becomes "00000000". Status,
    // polarity and unit are judged before anything is written, then the unit is stored, then
    // weight and kind are checked. A bad weight therefore leaves "kg" behind, while an unknown
    // status leaves nothing. Status 'I' returns 0 although all three texts are filled.
    const Case cases[] = {
        {"net reading", kNet, 2, "00000000", "000125,5", "kg"},
        {"negative gross", Frame('-', "  125.5", 'K', 'G', ' '), 2, "-00125,5", "00000000", "kg"},
        {"seven digits", Frame(' ', "1234567", 'L', 'G', ' '), 2, "01234567", "00000000", "lb"},
        {"in motion", Frame(' ', "  125.5", 'T', 'N', 'M'), 1, "00000000", "000125,5", "t "},
        {"out of range", Frame(' ', "  125.5", ' ', 'N', 'O'), 3, "00000000", "000125,5", "g "},
        {"status I", Frame(' ', "  125.5", 'O', 'N', 'I'), 0, "00000000", "000125,5", "o "},
        {"unknown status", Frame(' ', "  125.5", 'K', 'N', 'X'), -1, "", "", ""},
        {"polarity '+'", Frame('+', "  125.5", 'K', 'N', ' '), 0, "", "", ""},
        {"unknown unit", Frame(' ', "  125.5", 'X', 'N', ' '), -1, "", "", ""},
        {"'-' in the weight", Frame(' ', "  -12.5", 'K', 'N', ' '), -1, "", "", "kg"},
        {"letter in the weight", Frame(' ', "  1A2.5", 'K', 'N', ' '), -1, "", "", "kg"},
        {"two points", Frame(' ', "  1.2.5", 'K', 'N', ' '), -1, "", "", "kg"},
        // A weight of blanks is no reading, not a zero.
        {"blank weight", Frame(' ', "       ", 'K', 'N', ' '), -1, "", "", "kg"},
        {"neither gross nor net", Frame(' ', "  125.5", 'K', 'X', ' '), -1, "", "", "kg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WeightTexts texts;
        // Exactly the frame's bytes, so that a read past them is caught.
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        // The parser gets only a pointer and no length, so a row with a mistyped weight has to be
        // stopped here.
        ASSERT_EQ(frame.size(), 13u);
        EXPECT_EQ(
            ParseIQPlus810(frame.data(), texts.gross.data(), texts.net.data(), texts.unit.data()),
            c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.unit.Text(), c.unit);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

TEST(ParseIQPlus810, SkipsTheTextsItIsNotGivenAndJudgesTheFrameAllTheSame) {
    WeightTexts texts;
    // The frame carries a gross weight but no gross text is given. The weight is dropped, and the
    // net is still set to zeros.
    EXPECT_EQ(ParseIQPlus810(Frame('-', "  125.5", 'K', 'G', ' ').data(), nullptr, texts.net.data(),
                             nullptr),
              2);
    EXPECT_EQ(texts.net.Text(), "00000000");
    // The unit decides the result even when its text is not wanted.
    EXPECT_EQ(ParseIQPlus810(Frame(' ', "  125.5", 'X', 'N', ' ').data(), texts.gross.data(),
                             texts.net.data(), nullptr),
              -1);
}

struct ReadCase {
    const char* what;
    LineScript reads;
    int result;
    const char* net;
    int readCalls;
};

TEST(ReadIQPlus810, FindsTheFrameAtTheFirstStx) {
    const ReadCase cases[] = {
        {"one frame", {kNet}, 2, "000125,5", 1},
        {"noise before, line feed after", {"x9\r" + kNet + "\n"}, 2, "000125,5", 1},
        {"a stream cut anywhere", {(kNet + kNet + kNet).substr(5, 26)}, 2, "000125,5", 1},
        // The first STX starts no frame: the block is skipped although a frame follows.
        {"stray STX", {"\x02zz" + kNet, kOther}, 2, "000042,0", 2},
        {"refused frame, then the next block",
         {Frame(' ', "  125.5", 'K', 'N', 'X'), kOther},
         2,
         "000042,0",
         2},
        // A frame begun at the end of one read is completed by the next.
        {"frame split over two reads",
         {"zz" + kNet.substr(0, 5), kNet.substr(5)},
         2,
         "000125,5",
         2},
        // ... but not across a silent read.
        {"split by a pause", {kNet.substr(0, 5), "", kNet.substr(5)}, 0, "", 4},
        {"polarity '+' ends the call", {Frame('+', "  125.5", 'K', 'N', ' '), kNet}, 0, "", 1},
        {"noise only", {"abc", "\x02", "def", "\r"}, 0, "", 4},
        {"silent line", {}, 0, "", 4},
        {"failing link", {std::nullopt, kNet}, 0, "", 1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        WeightTexts texts;
        texts.Fill('k');
        EXPECT_EQ(ReadIQPlus810(channel.line, 1, texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        if (c.result != 0) {
            EXPECT_EQ(texts.gross.Text(), "00000000");
            EXPECT_EQ(texts.tare.Text(), "00000000");
            EXPECT_EQ(texts.unit.Text(), "kg");
        } else {
            EXPECT_EQ(texts.gross.Bytes(), std::string(kWeightTextSize, '\0'));
        }
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
    }
}

TEST(ReadIQPlus810, ASilentLineEndsTheCallAfterFourReads) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    WeightTexts texts;
    EXPECT_EQ(ReadIQPlus810(channel.line, 1, texts.gross.data(), texts.tare.data(),
                            texts.net.data(), texts.unit.data()),
              0);
    // Each read waits the serial time-out of 26 bytes; there is no pause between them.
    EXPECT_EQ(clock.ElapsedMs(), 4 * (kReadTotalConstantMs + 26 * kReadTotalMultiplierMs));
}

}  // namespace
}  // namespace dalvex
