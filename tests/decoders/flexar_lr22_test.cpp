/*
 * Checks the decoder of a 13-byte frame that carries one weight, and the reader that searches
 * incoming blocks for it. The weight is written to both gross and net, and the status character
 * chooses the result: 2 stable, 1 in motion, 3 out of range. The reader makes at most four reads
 * and returns 0 if none of them completes an acceptable frame.
 */
#include "decoders/flexar_lr22.h"

#include <gtest/gtest.h>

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

// STX, polarity, seven weight characters, two unused bytes, status, CR.
std::string Frame(char polarity, const std::string& weight, char status) {
    // The weight must be seven characters, which makes 1 + 1 + 7 + 2 + 1 + 1 = 13 bytes.
    return std::string(1, '\x02') + polarity + weight + "  " + status + '\r';
}

const std::string kFrame = Frame('-', "0012.50", ' ');

// The polarity gives the first of the eight characters, '-' or '0', and the weight the other
// seven, with blanks in front turned to zeros and the point to a comma. So ' ' and "  125.5"
// become "000125,5". Out of range still writes the weight along with its 3.
TEST(ParseFlexarLR22, WritesTheWeightAsGrossAndNet) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        const char* weight;
    };
    const Case cases[] = {
        {"negative, stable", kFrame, 2, "-0012,50"},
        {"any other polarity is positive", Frame('+', "1234567", ' '), 2, "01234567"},
        {"blanks in front", Frame(' ', "  125.5", 'I'), 2, "000125,5"},
        {"in motion", Frame(' ', "  125.5", 'M'), 1, "000125,5"},
        {"out of range", Frame(' ', "  125.5", 'O'), 3, "000125,5"},
        // Refused with 0, nothing written.
        {"letter", Frame(' ', "00A2.50", ' '), 0, ""},
        {"blank weight", Frame(' ', "       ", ' '), 0, ""},
        {"sign inside", Frame(' ', "  -12.5", ' '), 0, ""},
        {"two points", Frame(' ', "1.2.3  ", ' '), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        // The parser is given no length and relies on a full frame behind the pointer.
        ASSERT_EQ(frame.size(), 13u);
        WeightTexts texts;
        EXPECT_EQ(ParseFlexarLR22(frame.data(), texts.gross.data(), texts.net.data()), c.result);
        EXPECT_EQ(texts.gross.Text(), c.weight);
        EXPECT_EQ(texts.net.Text(), c.weight);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// Noise before a frame is passed over, and a frame may be finished by a later read. A refused
// frame does not end the call, but it uses up a read: the good fifth frame is never reached. A
// failed read ends the call at once.
TEST(ReadFlexarLR22, ReadsUpToFourBlocks) {
    struct Case {
        const char* what;
        LineScript reads;
        int result;
        const char* gross;
        const char* net;  // the net held "00000777" before the call
        int readCalls;
    };
    const std::string bad = Frame(' ', "00A2.50", ' ');
    const Case cases[] = {
        {"one frame", {"noise" + kFrame + kFrame.substr(0, 4)}, 2, "-0012,50", "-0012,50", 1},
        {"frame split over two reads",
         {kFrame.substr(0, 7), kFrame.substr(7)},
         2,
         "-0012,50",
         "-0012,50",
         2},
        {"stray STX, then a frame", {"\x02zzzzzzzzzzzzzz", kFrame}, 2, "-0012,50", "-0012,50", 2},
        // Nothing accepted: the gross is empty and the net keeps what it held.
        {"four refused frames", {bad, bad, bad, bad, kFrame}, 0, "", "00000777", 4},
        {"silent line", {}, 0, "", "00000777", 4},
        {"a failed read ends the call", {std::nullopt, kFrame}, 0, "", "00000777", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        WeightTexts texts;
        // Different values in the two texts show which one a fruitless call clears and which one
        // it leaves alone.
        texts.gross.Set("00000555");
        texts.net.Set("00000777");
        EXPECT_EQ(ReadFlexarLR22(channel.line, 19, texts.gross.data(), texts.net.data()), c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_TRUE(texts.GuardsIntact());
        // The std::string makes this compare the characters rather than two pointers. The expected
        // time is 4 * (399 + 10) = 1636 ms.
        if (std::string(c.what) == "silent line") {
            // Each read waits its time-out of 99 bytes, then 10 ms pass.
            EXPECT_EQ(clock.ElapsedMs(),
                      4 * (kReadTotalConstantMs + 99 * kReadTotalMultiplierMs + 10));
        }
    }
}

}  // namespace
}  // namespace dalvex
