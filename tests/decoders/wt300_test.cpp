/*
 * Checks the decoding of single 18-byte frames and the reading loop that picks such frames out of
 * a serial stream. ParseWT300 is tried on frames put together by two helpers, one for weights and
 * one for piece counts. ReadWT300 then gets the same frames whole, split, doubled or surrounded by
 * noise from a scripted link, and a fake clock measures how long it waits. Both fill the same four
 * texts, which start full of 'X' so that untouched, emptied and decoded texts can be told apart.
 */
#include "decoders/wt300.h"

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

// Weighing form: state, four unused bytes, sign, seven weight characters, unit, CR LF.
std::string Weighing(const char* state, char sign, const std::string& weight,
                     const char* unit = "kg") {
    // The lengths must add up to 18: 2 + 4 + 1 + 7 + 2 + 2. A weight that is not exactly seven
    // characters would shift the unit and the line end.
    return std::string(state) + "GS, " + sign + weight + unit + "\r\n";
}

// Counting form: state, four unused bytes, sign, six count characters, unit, one byte, CR LF.
std::string Counting(const char* state, const std::string& count) {
    // The count is one character shorter than a weight, and the extra byte after "PC" makes up for
    // it, so this form is 18 bytes long too.
    return std::string(state) + "GS, +" + count + "PCs\r\n";
}

struct Texts {
    GuardedText gross{kWeightTextSize, 'X'};
    GuardedText tare{kWeightTextSize, 'X'};
    GuardedText net{kWeightTextSize, 'X'};
    GuardedText unit{kUnitTextSize, 'X'};

    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
    bool AllEmpty() const {
        // Comparing every byte with zero is stricter than comparing the text with "", which would
        // miss old characters behind the first terminator.
        return gross.Bytes() == std::string(kWeightTextSize, '\0') &&
               tare.Bytes() == std::string(kWeightTextSize, '\0') &&
               net.Bytes() == std::string(kWeightTextSize, '\0') &&
               unit.Bytes() == std::string(kUnitTextSize, '\0');
    }
};

TEST(ParseWT300, DecodesBothFormsAndTheStates) {
    // Spaces before the digits count as zeros: '-' with "   12.5" gives "-00012,5". A piece count
    // goes into net alone, with gross and tare zero. Motion changes the result to 1 but the weight
    // is still written. Null texts mark the refused frame, whose buffers are checked for their
    // guards only.
    const struct {
        const char* what;
        std::string frame;
        int result;
        const char* gross;
        const char* tare;
        const char* net;
        const char* unit;
    } cases[] = {
        {"stable weight", Weighing("ST", '+', "0012.34"), 2, "00012,34", "00000000", "00012,34",
         "kg"},
        {"negative with spaces", Weighing("ST", '-', "   12.5"), 2, "-00012,5", "00000000",
         "-00012,5", "kg"},
        {"any unit the indicator sends", Weighing("ST", '+', "0001234", "lb"), 2, "00001234",
         "00000000", "00001234", "lb"},
        {"in motion", Weighing("US", '+', "0012.34"), 1, "00012,34", "00000000", "00012,34", "kg"},
        {"piece count", Counting("ST", "001234"), 2, "00000000", "00000000", "00001234", "PC"},
        {"piece count in motion", Counting("US", "  1234"), 1, "00000000", "00000000", "00001234",
         "PC"},
        {"letter in the weight", Weighing("ST", '+', "0012a34"), 0, nullptr, nullptr, nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Texts texts;
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        // The parser is given no length, so a case of the wrong size has to stop the test before
        // the call.
        ASSERT_EQ(frame.size(), 18u);
        EXPECT_EQ(ParseWT300(frame.data(), texts.gross.data(), texts.tare.data(), texts.net.data(),
                             texts.unit.data()),
                  c.result);
        if (c.gross != nullptr) {
            EXPECT_EQ(texts.gross.Text(), c.gross);
            EXPECT_EQ(texts.tare.Text(), c.tare);
            EXPECT_EQ(texts.net.Text(), c.net);
            EXPECT_EQ(texts.unit.Text(), c.unit);
        }
        EXPECT_TRUE(texts.GuardsIntact());
    }

    // Overload writes nothing.
    Texts texts;
    // The digits are valid on purpose: the untouched texts show that the OL state is enough to
    // keep them from being decoded.
    const std::string overload = Weighing("OL", '+', "9999999");
    EXPECT_EQ(ParseWT300(overload.data(), texts.gross.data(), texts.tare.data(), texts.net.data(),
                         texts.unit.data()),
              3);
    EXPECT_EQ(texts.net.Bytes(), std::string(kWeightTextSize, 'X'));
    EXPECT_EQ(texts.unit.Bytes(), std::string(kUnitTextSize, 'X'));
}

// A silent 100-byte read lasts 400 ms: the 1-second limit is passed after the third.
constexpr int64_t kSilentReadMs = kReadTotalConstantMs + 100 * kReadTotalMultiplierMs;

TEST(ReadWT300, TakesTheNewestFrameWithinOneSecond) {
    const std::string one = Weighing("ST", '+', "0000001");
    const std::string two = Weighing("ST", '+', "0000002");
    // The letter keeps the weight seven characters long, so the frame is found in the stream and
    // refused only when it is decoded.
    const std::string bad = Weighing("ST", '+', "00x0003");
    // Queued reads cost no time, even the empty one, so elapsed time comes from silent reads
    // alone: 800 ms after two of them still allows a third, which ends at 1200. In the case with
    // the partial frame only 9 of the 18 bytes of the second frame arrive, so the first is the
    // newest complete one. With a good frame before a refused one the older reading is not used;
    // the loop goes on for three silent reads. A failed read ends the call even though a good
    // frame is waiting.
    const struct {
        const char* what;
        LineScript reads;
        int result;
        const char* net;
        int readCalls;
        int64_t elapsedMs;
    } cases[] = {
        {"one frame", {one}, 2, "00000001", 1, 0},
        {"two frames: the second", {one + two}, 2, "00000002", 1, 0},
        {"noise and a partial frame around it",
         {"T\r\nxx" + one + two.substr(0, 9)},
         2,
         "00000001",
         1,
         0},
        {"a frame split over two reads", {one.substr(0, 11), one.substr(11)}, 2, "00000001", 2, 0},
        {"a frame split over many reads",
         {one.substr(0, 2), one.substr(2, 5), "", one.substr(7, 9), one.substr(16)},
         2,
         "00000001",
         5,
         0},
        // The newest frame of a block decides it; a later block may still bring a reading.
        {"a good frame before a refused one", {one + bad}, 0, "", 4, 3 * kSilentReadMs},
        {"a refused frame, then a good one", {bad, two}, 2, "00000002", 2, 0},
        {"silent line", {}, 0, "", 3, 3 * kSilentReadMs},
        {"failed read", {std::nullopt, one}, 0, "", 1, 0},
        {"a refused frame, then a failed read", {bad, std::nullopt}, 0, "", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each case makes ElapsedMs the duration of that one call.
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        Texts texts;
        EXPECT_EQ(ReadWT300(channel.line, 18, texts.gross.data(), texts.tare.data(),
                            texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        if (c.result == 0) {
            // Without a reading the texts must come back empty, not with the 'X' fill or the
            // remains of a refused frame.
            EXPECT_TRUE(texts.AllEmpty());
        } else {
            EXPECT_EQ(texts.unit.Text(), "kg");
            EXPECT_EQ(texts.tare.Text(), "00000000");
        }
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
    }
}

TEST(ReadWT300, OverloadLeavesNoTextOfAnEarlierRefusedFrame) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    // The overload frame writes no texts itself, so the reader has to clear whatever the refused
    // frame before it left.
    QueueScript(*channel.link, {Weighing("ST", '+', "00x0003"), Weighing("OL", '+', "9999999")});
    Texts texts;
    EXPECT_EQ(ReadWT300(channel.line, 18, texts.gross.data(), texts.tare.data(), texts.net.data(),
                        texts.unit.data()),
              3);
    EXPECT_TRUE(texts.AllEmpty());
}

}  // namespace
}  // namespace dalvex
