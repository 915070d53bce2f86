// The simulated POS scales: their answers read back by the library's decoders, and how they
// answer each request, zero included, even in pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoders/formats.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"
#include "support/model_of_format.h"

namespace dalvex::sim {
namespace {

using dalvex::testing::ModelOfFormat;

// Sets just the three values that vary in most cases. Motion, over range, unit and fault keep the
// defaults of ScaleState, and a test that needs another value changes the returned copy.
ScaleState State(double weight, double tare, int decimals) {
    ScaleState state;
    state.weight = weight;
    state.tare = tare;
    state.decimals = decimals;
    return state;
}

struct Texts {
    int result;
    std::vector<std::string> texts;  // gross, tare, net, unit
};

// Calls the format's parser directly at offset 0, with no link or reader thread between. The
// struct starts zeroed, so a field the parser leaves alone compares as an empty string.
Texts Parse(const FrameFormat& format, const std::string& answer) {
    ReadingTexts t{};
    const int result = format.parse(answer, 0, t);
    // The order here must stay that of the expected lists: gross, tare, net, unit.
    return {result, {t.gross, t.tare, t.net, t.unit}};
}

TEST(SimPosScales, DecodersReadBackWhatTheSimulatorAnswers) {
    ScaleState moving = State(1.5, 0, 2);
    moving.motion = true;
    ScaleState over = State(1.5, 0, 2);
    over.overRange = true;
    ScaleState pounds = State(12.34, 0, 2);
    pounds.unit = Unit::kPound;
    // One state has two expectations because the formats carry different things: the unit comes
    // back from the NCI answer but stays empty for the 8217. With a tare set, both give the net
    // weight alone and leave gross and tare empty.
    struct Case {
        const char* what;
        ScaleState state;
        Texts nci;
        Texts pos8217;
    };
    const std::vector<Case> cases = {
        {"gross",
         State(1.234, 0, 3),
         {2, {"0001,234", "0000,000", "0001,234", "kg"}},
         {2, {"0001,234", "0000,000", "0001,234", ""}}},
        {"net",
         State(1.234, 0.5, 3),
         {2, {"", "", "0001,234", "kg"}},
         {2, {"", "", "0001,234", ""}}},
        {"zero",
         State(0, 0, 2),
         {2, {"00000,00", "00000,00", "00000,00", "kg"}},
         {2, {"00000,00", "00000,00", "00000,00", ""}}},
        {"pounds",
         pounds,
         {2, {"00012,34", "00000,00", "00012,34", "lb"}},
         {2, {"00012,34", "00000,00", "00012,34", ""}}},
        {"in motion", moving, {1, {"", "", "", ""}}, {1, {"", "", "", ""}}},
        {"out of range", over, {3, {"", "", "", ""}}, {3, {"", "", "", ""}}},
        {"negative", State(-1.5, 0, 2), {3, {"", "", "", ""}}, {3, {"", "", "", ""}}},
        {"too heavy for the field",
         State(1000, 0, 3),
         {3, {"", "", "", ""}},
         {3, {"", "", "", ""}}},
    };
    // The way goes from format to model number to simulator row. Both pointers are asserted before
    // the loop, which dereferences them for each case.
    const SimModel* nci = FindSimModel(ModelOfFormat(&kNciPosFormat));
    const SimModel* pos8217 = FindSimModel(ModelOfFormat(&kPos8217Format));
    ASSERT_NE(nci, nullptr);
    ASSERT_NE(pos8217, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Receive takes the state by non-const reference, since a request such as zero changes it,
        // so the const case is copied first.
        ScaleState state = c.state;
        const std::string nciAnswer = nci->MakeProtocol()->Receive("W\r", state).bytes;
        const Texts nciTexts = Parse(kNciPosFormat, nciAnswer);
        EXPECT_EQ(nciTexts.result, c.nci.result) << nciAnswer;
        EXPECT_EQ(nciTexts.texts, c.nci.texts) << nciAnswer;
        const std::string posAnswer = pos8217->MakeProtocol()->Receive("W", state).bytes;
        const Texts posTexts = Parse(kPos8217Format, posAnswer);
        EXPECT_EQ(posTexts.result, c.pos8217.result) << posAnswer;
        EXPECT_EQ(posTexts.texts, c.pos8217.texts) << posAnswer;
        // The line carries 7 data bits.
        for (const char byte : nciAnswer + posAnswer) {
            // The cast matters where char is signed: a byte of 0x80 or more would then be negative
            // and pass the comparison.
            EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
        }
    }
}

TEST(SimPosScales, AnswerEachRequestEvenInPiecesAndTakeZeroWhenStable) {
    // The pieces in arrivals go to one protocol object in order, and replies is what all of them
    // together must produce.
    struct Case {
        const FrameFormat* format;
        const char* what;
        bool motion;
        std::vector<std::string> arrivals;
        std::string replies;
        double weightAfter;
    };
    // "\x02" stands as a literal of its own before "01.500" because a hex escape takes in all hex
    // digits that follow it; joined, the digits 0 and 1 would become part of the escape.
    const std::vector<Case> cases = {
        {&kNciPosFormat, "weight in pieces", false, {"W", "\r"}, "\n0001.50kg\r\n0p0\r\x03", 1.5},
        {&kNciPosFormat, "status", false, {"S\r"}, "\n0p0\r\x03", 1.5},
        {&kNciPosFormat, "unknown request", false, {"X\r"}, "\n?\r\x03", 1.5},
        {&kNciPosFormat, "zero taken", false, {"Z\r"}, "\n2p0\r\x03", 0},
        {&kNciPosFormat, "zero ignored in motion", true, {"Z\r"}, "\n1p0\r\x03", 1.5},
        {&kPos8217Format,
         "weight",
         false,
         {"W"},
         "\x02"
         "01.500\r",
         1.5},
        {&kPos8217Format,
         "a CR after W is a second request",
         false,
         {"W\r"},
         "\x02"
         "01.500\r\x02?@\r",
         1.5},
        {&kPos8217Format, "zero taken", false, {"Z"}, "\x02?P\r", 0},
        {&kPos8217Format, "zero ignored in motion", true, {"Z"}, "\x02?A\r", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Protocol> protocol = FindSimModel(ModelOfFormat(c.format))->MakeProtocol();
        // The expected answers print 1.5 with two decimals for NCI ("0001.50") and with three for
        // the 8217 ("01.500"), so the state's decimals follow the format.
        ScaleState state = State(1.5, 0, c.format == &kNciPosFormat ? 2 : 3);
        state.motion = c.motion;
        std::string replies;
        // Joining the replies shows that a split request is answered once, not once per piece; it
        // does not show which piece brought the answer.
        for (const std::string& bytes : c.arrivals)
            replies += protocol->Receive(bytes, state).bytes;
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(state.weight, c.weightAfter);
    }
}

TEST(SimPosScales, GoWrongAsTheFaultSays) {
    struct Case {
        LineFault fault;
        std::string now;    // answered at once
        std::string later;  // on the ticks once due
    };
    const std::string answer =
        "\x02"
        "01.500\r";
    // The answer has 8 bytes. kSplit sends the first 4, STX and "01.", at once and "500\r" later;
    // kCut drops the last byte, the CR that ends the line.
    const Case cases[] = {
        {LineFault::kNone, answer, ""},
        {LineFault::kNoise, "zz\x02zz" + answer, ""},
        {LineFault::kSplit, answer.substr(0, 4), answer.substr(4)},
        {LineFault::kLate, "", answer},
        {LineFault::kSilent, "", ""},
        {LineFault::kCut, answer.substr(0, answer.size() - 1), ""},
        {LineFault::kRepeat, answer + answer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        std::unique_ptr<Protocol> protocol =
            FindSimModel(ModelOfFormat(&kPos8217Format))->MakeProtocol();
        ScaleState state = State(1.5, 0, 3);
        state.fault = c.fault;
        EXPECT_EQ(protocol->Receive("W", state).bytes, c.now);
        // Held pieces go out within a second.
        std::string later;
        // Polls Tick every 10 ms until enough bytes came or 5 seconds passed, so a slow machine
        // does not fail the test. Where later is empty the condition is false from the start, and
        // the case checks what Receive returns.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             later.size() < c.later.size() && std::chrono::steady_clock::now() < end;) {
            later += protocol->Tick(state);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(later, c.later);
    }
    // The NCI noise holds an LF line of its own before the answer, which the reader skips.
    std::unique_ptr<Protocol> nci = FindSimModel(ModelOfFormat(&kNciPosFormat))->MakeProtocol();
    ScaleState noisy = State(1.5, 0, 2);
    noisy.fault = LineFault::kNoise;
    const std::string bytes = nci->Receive("W\r", noisy).bytes;
    // The length 2 keeps the leading NUL, which would otherwise end the literal at once. These two
    // bytes are then cut off, and the parser gets the rest, noise line included.
    ASSERT_EQ(bytes.substr(0, 2), std::string("\x00\x7F", 2));
    EXPECT_EQ(Parse(kNciPosFormat, bytes.substr(2)).texts,
              (std::vector<std::string>{"00001,50", "00000,00", "00001,50", "kg"}));
}

}  // namespace
}  // namespace dalvex::sim
