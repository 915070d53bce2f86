#include "decoders/saturno.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::ScriptedChannel;

// CR, sign, five weight characters, motion byte, three unused bytes, LF.
std::string Frame(char sign, const std::string& weight, char motion = ' ') {
    return "\r" + std::string(1, sign) + weight + motion + "abc\n";
}

TEST(ParseSaturnoSB5000, DecodesWeightSignAndMotion) {
    const struct {
        const char* what;
        std::string frame;
        int result;
        const char* gross;
    } cases[] = {
        {"stable", Frame(' ', "01234"), 2, "01234"},
        {"spaces and point", Frame('+', " 12.3"), 2, "012,3"},
        {"in motion", Frame(' ', "01234", 'O'), 1, "01234"},
        {"negative takes a leading zero's place", Frame('-', "01234"), 2, "-1234"},
        {"negative before a decimal mark", Frame('-', "0.123"), 2, "-0,123"},
        // Five significant digits: the sign goes in front instead of over the first one.
        {"negative, five digits", Frame('-', "12345"), 2, "-12345"},
        {"negative in motion", Frame('-', "  1.5", 'O'), 1, "-01,5"},
        {"letter in the weight", Frame(' ', "12a45"), 0, ""},
        {"NUL in the weight",
         Frame(' ', std::string("12\0"
                                "45",
                                5)),
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedText gross(kWeightTextSize, 'X');
        const std::vector<char> frame(c.frame.begin(), c.frame.end());  // exactly its bytes
        ASSERT_EQ(frame.size(), 12u);
        EXPECT_EQ(ParseSaturnoSB5000(frame.data(), gross.data()), c.result);
        EXPECT_EQ(gross.Text(), c.gross);
        EXPECT_TRUE(gross.Terminated());
        EXPECT_TRUE(gross.GuardsIntact());
    }
}

// A read asks for one frame (12 bytes); a silent one lasts the serial time-out of that read
// and is followed by 10 ms. What a read leaves of a chunk has arrived and is taken at once.
constexpr int64_t kSilentAttemptMs = kReadTotalConstantMs + 12 * kReadTotalMultiplierMs + 10;

TEST(ReadSaturnoSB5000, TakesTheNewestFrameOfTheRunAndJoinsSplitFrames) {
    const std::string a = Frame(' ', "00001");
    const std::string b = Frame(' ', "00002");
    const std::string third = Frame(' ', "00003");
    const struct {
        const char* what;
        LineScript reads;
        int result;
        const char* gross;
        int readCalls;
        int64_t elapsedMs;
    } cases[] = {
        {"one frame", {a}, 2, "00001", 1, 0},
        {"three frames: the third", {a + b + third}, 2, "00003", 1, 0},
        {"a run ending in a partial frame", {a + b + third.substr(0, 5)}, 2, "00002", 1, 0},
        {"noise and stray CRs before the frame", {"x\r\ryz\r" + a}, 2, "00001", 1, 0},
        {"the stream caught in the middle", {a.substr(7) + b + third}, 2, "00003", 1, 0},
        {"a frame split over two reads", {"zz" + a.substr(0, 6), a.substr(6)}, 2, "00001", 2, 0},
        {"a frame split over three reads",
         {a.substr(0, 3), a.substr(3, 4), a.substr(7)},
         2,
         "00001",
         3,
         0},
        {"empty read, then a frame", {"", a}, 2, "00001", 2, 10},
        // A complete frame ends the call, also when the weight is refused.
        {"refused weight ends the call", {Frame(' ', "1x345"), a}, 0, "", 1, 0},
        {"frame without its LF", {a.substr(0, 11) + "x"}, 0, "", 4, 3 * kSilentAttemptMs},
        {"noise only", {"noise", "\r\r\r", "more", "zz"}, 0, "", 4, 0},
        {"silent line", {}, 0, "", 4, 4 * kSilentAttemptMs},
        // A failed read is a closed port or a stopped reader: the call ends at once.
        {"failed read", {std::nullopt, a}, 0, "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        GuardedText gross(kWeightTextSize, 'X');
        EXPECT_EQ(ReadSaturnoSB5000(channel.line, 17, gross.data()), c.result);
        EXPECT_EQ(gross.Text(), c.gross);
        if (c.result == 0) {
            EXPECT_EQ(gross.Bytes(), std::string(kWeightTextSize, '\0'));
        }
        EXPECT_TRUE(gross.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
    }
}

}  // namespace
}  // namespace dalvex
