// The simulator's QMT on-demand and counting answers and QMR / QMV frames, read back by the
// library's decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/qmr.h"
#include "decoders/qmt_contadora.h"
#include "decoders/qmt_demand.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

// Turns scale states into simulator bytes, parses those bytes with the library, and compares the
// result code and texts with literals, so an error made the same way on both sides still shows.
// The weight in a state is the net: the expected gross is weight plus tare, 12.5 and 0.5 giving
// 13,00. The three tables follow the same path from state through frame to ReadingTexts, and two
// tests also go through the protocol objects a running simulator uses.
ScaleState State(double weight, double tare, int decimals) {
    ScaleState state;
    state.weight = weight;
    state.tare = tare;
    state.decimals = decimals;
    return state;
}

// The meaning of each text is set by its position alone, so the order here must match the vector
// the test builds from ReadingTexts: three texts for the on-demand answer, five for the others.
struct Decoded {
    int result;
    std::vector<std::string> texts;
};

TEST(SimQmtDemandTest, DecoderReadsBackWhatTheSimulatorAnswers) {
    ScaleState moving = State(1, 0, 2);
    moving.motion = true;
    ScaleState over = State(1, 0, 2);
    over.overRange = true;
    // The sign of the gross decides whether a negative net is readable: -0.3 with tare 10.5 leaves
    // gross 10.20 and result 2, while -5 with tare 1 leaves -4 and result 3 with no texts.
    const struct {
        const char* what;
        ScaleState state;
        Decoded decoded;  // gross, tare, net
    } cases[] = {
        {"two decimals", State(12.5, 0.5, 2), {2, {"00013,00", "00000,50", "00012,50"}}},
        {"no decimals", State(1234567, 0, 0), {2, {"01234567", "00000000", "01234567"}}},
        {"negative net within the tare",
         State(-0.3, 10.5, 2),
         {2, {"00010,20", "00010,50", "-0000,30"}}},
        {"in motion", moving, {1, {"", "", ""}}},
        {"out of range", over, {3, {"", "", ""}}},
        {"gross below zero", State(-5, 1, 2), {3, {"", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = QmtDemandAnswer(c.state);
        // Cleared for every case, so an empty text cannot be hidden by, or left over from, an
        // earlier reading.
        ReadingTexts t{};
        EXPECT_EQ(kQmtDemandFormat.parse(answer, 4, t), c.decoded.result);
        EXPECT_EQ((std::vector<std::string>{t.gross, t.tare, t.net}), c.decoded.texts);
    }
}

TEST(SimQmtCountingTest, DecoderReadsBackWhatTheSimulatorAnswers) {
    ScaleState counted = State(12, 0.5, 3);
    counted.pieceCount = 1000;
    ScaleState negative = State(-1.25, 0, 3);
    negative.pieceCount = 25;
    ScaleState moving = counted;
    moving.motion = true;
    // The average is the net without its sign divided by the count: 12 / 1000 gives 0.0120 and
    // -1.25 / 25 gives 0.0500. With no pieces it reads as zero. In motion this decoder fills the
    // texts with zeros, where the on-demand one leaves them empty.
    const struct {
        const char* what;
        ScaleState state;
        Decoded decoded;  // gross, tare, net, count, average
    } cases[] = {
        {"a count", counted, {2, {"0012,500", "0000,500", "0012,000", "01000", "000,0120"}}},
        {"negative, no tare",
         negative,
         {2, {"-001,250", "0000,000", "-001,250", "00025", "000,0500"}}},
        {"no pieces",
         State(3, 0, 2),
         {2, {"00003,00", "00000,00", "00003,00", "00000", "000,0000"}}},
        {"in motion", moving, {1, {"00000000", "00000000", "00000000", "00000", "00000000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = QmtCountingAnswer(c.state);
        ReadingTexts t{};
        EXPECT_EQ(kQmtContadoraFormat.parse(answer, 21, t), c.decoded.result);
        EXPECT_EQ((std::vector<std::string>{t.gross, t.tare, t.net, t.count, t.averageWeight}),
                  c.decoded.texts);
    }

    // The request may arrive in pieces; each whole one is answered once.
    auto protocol = FindSimModel(21)->MakeProtocol();
    ScaleState state = counted;
    // The two-byte request is 0x05 followed by zero. The leading x is skipped and the lone 0x05 is
    // kept in the protocol object, so both calls must use the same one.
    EXPECT_EQ(protocol->Receive(std::string("x\x05", 2), state).bytes, "");
    // The length is passed because the literal starts with a zero byte, and would otherwise become
    // an empty string. Its first byte ends the pending request and the other two form a second,
    // hence two answers.
    EXPECT_EQ(protocol->Receive(std::string("\0\x05\0", 3), state).bytes,
              QmtCountingAnswer(counted) + QmtCountingAnswer(counted));
    // Model 4 needs no second byte: 0x05 alone is a whole request.
    EXPECT_EQ(FindSimModel(4)->MakeProtocol()->Receive("\x05", state).bytes,
              QmtDemandAnswer(state));
}

TEST(SimQmrTest, EachFrameLengthReadsBack) {
    ScaleState netOnly = State(12.5, 0, 1);
    ScaleState withTare = State(-1.5, 0.25, 2);
    ScaleState withCode = State(1.5, 0.25, 3);
    withCode.productCode = 12345;
    ScaleState counted = State(1.5, 0, 2);
    counted.pieceCount = 12;
    ScaleState all = State(1.5, 0.25, 3);
    all.pieceCount = 150;
    all.productCode = 42;
    // Optional fields lengthen the ten-byte net frame: tare by 7, count by 5 and product code by
    // 6, so all three give 28. Fields left out read back as zeros.
    const struct {
        const char* what;
        ScaleState state;
        std::size_t length;
        Decoded decoded;  // gross, tare, net, count, code
    } cases[] = {
        {"net", netOnly, 10, {2, {"000012,5", "000000,0", "000012,5", "00000", "000000"}}},
        {"net and tare",
         withTare,
         17,
         {2, {"-0001,25", "00000,25", "-0001,50", "00000", "000000"}}},
        {"with a product code",
         withCode,
         23,
         {2, {"0001,750", "0000,250", "0001,500", "00000", "012345"}}},
        {"a piece count",
         counted,
         15,
         {2, {"00001,50", "00000,00", "00001,50", "00012", "000000"}}},
        {"everything", all, 28, {2, {"0001,750", "0000,250", "0001,500", "00150", "000042"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frame = QmrFrame(c.state);
        EXPECT_EQ(frame.size(), c.length);
        ReadingTexts t{};
        EXPECT_EQ(kQmrFormat.parse(frame, 10, t), c.decoded.result);
        EXPECT_EQ((std::vector<std::string>{t.gross, t.tare, t.net, t.count, t.productCode}),
                  c.decoded.texts);
    }
    ScaleState moving = netOnly;
    moving.motion = true;
    ReadingTexts t{};
    // Here the frame comes from the protocol's periodic Tick instead of QmrFrame, and the same
    // decoder is called with model 11.
    EXPECT_EQ(kQmrFormat.parse(FindSimModel(11)->MakeProtocol()->Tick(moving), 11, t), 1);
}

}  // namespace
}  // namespace dalvex::sim
