// The simulator's header-comma lines and ECR blocks, byte for byte and read back by the
// library's decoders, and the faults its conversations show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decoders/ecr.h"
#include "decoders/formats.h"
#include "decoders/model_catalog.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/settings.h"

namespace dalvex::sim {
namespace {

using namespace std::chrono_literals;

// Drives two kinds of simulated scale, one that streams header-comma lines and one that answers
// with ECR blocks. A ScaleState goes through a frame builder, the bytes are compared with a
// literal, and the library's parser must then get the same reading back. The fault tests work one
// level up, on a model's protocol object: Receive gives the answer to incoming bytes, Tick what is
// sent without a request or later than it. The weight in a state is the net weight, so the
// expected gross is weight plus tare.
ScaleState State(double weight, int decimals, int form = 1) {
    ScaleState state;
    state.weight = weight;
    state.decimals = decimals;
    state.form = form;
    return state;
}

// Matches by the address of the format, so the argument must be the very object the catalogue row
// points to, not a copy. Without a match the test is marked as failed, but a reference still has
// to be returned, so the caller goes on with the first model.
const SimModel& ModelOf(const FrameFormat& format) {
    for (const SimModel& model : SimModels()) {
        if (FindModel(model.model)->format == &format) return model;
    }
    ADD_FAILURE() << "no model of " << format.name;
    return SimModels().front();
}

TEST(SimHeaderComma, SendsEachFormAndTheDecoderReadsItBack) {
    ScaleState moving = State(1.236, 3);
    moving.motion = true;
    ScaleState tared = State(1, 3);
    tared.tare = 0.5;
    // Net -0.5 plus tare 0.25 gives the gross -0.25, read back as "-000,250": the sign takes the
    // place of a leading zero.
    ScaleState negative = State(-0.5, 3);
    negative.tare = 0.25;
    ScaleState over = State(1, 3);
    over.overRange = true;
    ScaleState overStandard = State(1, 3, 4);
    overStandard.overRange = true;
    ScaleState counted = State(0, 0, 4);
    counted.pieceCount = 1234;
    ScaleState pounds = State(12.5, 1, 2);
    pounds.unit = Unit::kPound;
    const std::vector<std::string> none = {"", "", "", ""};
    const struct {
        const char* what;
        ScaleState state;
        std::string lines;
        int result;
        // Forms 4 and 5 name no gross or net in their line, so there only the net and the unit are
        // filled in.
        std::vector<std::string> texts;  // gross, tare, net, unit
    } cases[] = {
        {"form 1",
         State(1.234, 3),
         "ST,GS,+0001.234kg\r\n",
         2,
         {"0001,234", "0000,000", "0001,234", "kg"}},
        {"in motion",
         moving,
         "US,GS,+0001.236kg\r\n",
         1,
         {"0001,236", "0000,000", "0001,236", "kg"}},
        {"a tare line before the net",
         tared,
         "ST,TR,+0000.500kg\r\nST,NT,+0001.000kg\r\n",
         2,
         {"0001,500", "0000,500", "0001,000", "kg"}},
        {"a negative net",
         negative,
         "ST,TR,+0000.250kg\r\nST,NT,-0000.500kg\r\n",
         2,
         {"-000,250", "0000,250", "-000,500", "kg"}},
        {"overload", over, "OL,GS,        kg\r\n", 3, none},
        {"form 2, pounds",
         pounds,
         "ST,GS,   12.5,lb\r\n",
         2,
         {"000012,5", "000000,0", "000012,5", "lb"}},
        {"form 2",
         State(123.45, 2, 2),
         "ST,GS, 123.45,kg\r\n",
         2,
         {"00123,45", "00000,00", "00123,45", "kg"}},
        {"form 3",
         State(0, 1, 3),
         "ST,GS,     0.0,kg\r\n",
         2,
         {"000000,0", "000000,0", "000000,0", "kg"}},
        {"form 3, negative",
         State(-12.5, 1, 3),
         "ST,GS,   -12.5,kg\r\n",
         2,
         {"-00012,5", "000000,0", "-00012,5", "kg"}},
        {"form 4", State(1.234, 3, 4), "ST,+0001.234 kg\r\n", 2, {"", "", "0001,234", "kg"}},
        {"form 4, overload", overStandard, "OL,+9999999E+19\r\n", 3, none},
        {"a piece count", counted, "QT,+00001234 PC\r\n", 0, none},
        {"form 5", State(1.234, 3, 5), "ST,OK,+0001.234 kg\r\n", 2, {"", "", "0001,234", "kg"}},
        {"form 6",
         State(13.5, 1, 6),
         "ST,GS,1\xC4,000013.5 kg\r\n",
         2,
         {"000013,5", "000000,0", "000013,5", "kg"}},
        {"form 7",
         State(12.5, 1, 7),
         "01ST,GS,    12.5,kg\r\n",
         2,
         {"000012,5", "000000,0", "000012,5", "kg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lines = HeaderCommaLines(c.state);
        // The bytes are checked before they are decoded; otherwise the same mistake in builder and
        // decoder could cancel out.
        EXPECT_EQ(lines, c.lines);
        ReadingTexts texts{};
        EXPECT_EQ(kHeaderCommaFormat.parse(lines, 0, texts), c.result);
        EXPECT_EQ((std::vector<std::string>{texts.gross, texts.tare, texts.net, texts.unit}),
                  c.texts);
    }
}

TEST(SimEcr, BlocksCarryTheirCheckAndTheDecoderReadsThemBack) {
    ScaleState moving = State(1.234, 3);
    moving.motion = true;
    ScaleState over = State(1, 3);
    over.overRange = true;
    ScaleState pounds = State(2.5, 3);
    pounds.unit = Unit::kPound;
    const struct {
        const char* what;
        ScaleState state;
        // The byte before \x03\x04 is the XOR of everything from the status letter to the unit.
        // For "S 01.234kg" that is 0x65, 'e'; with 'U' in place of 'S' two bits differ and it
        // becomes 'c'. "KG" keeps the 'e', because the case bit flips twice.
        std::string block;
        int result;
        const char* net;
    } cases[] = {
        {"stable", State(1.234, 3), "\x01\x02S 01.234kge\x03\x04", 2, "0001,234"},
        {"in motion", moving, "\x01\x02U 01.234kgc\x03\x04", 1, "0001,234"},
        {"negative", State(-0.15, 3), "\x01\x02S-00.150kgh\x03\x04", 2, "-000,150"},
        {"overload", over, "\x01\x02SFFFFFFFkg\x19\x03\x04", 3, ""},
        {"pounds", pounds, "\x01\x02S 02.500lbd\x03\x04", 2, "0002,500"},
        {"zero", State(0, 3), "\x01\x02S 00.000kga\x03\x04", 2, "0000,000"},
        {"the unit in capitals", State(1.234, 3, 2), "\x01\x02S 01.234KGe\x03\x04", 2, "0001,234"},
        {"too heavy for six characters", State(123.456, 3), "\x01\x02SFFFFFFFkg\x19\x03\x04", 3,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string block = EcrBlock(c.state);
        EXPECT_EQ(block, c.block);
        ReadingTexts texts{};
        // ParseEcrFrame gets a pointer and no length, so the test must stop here if the block is
        // not of full size.
        ASSERT_EQ(block.size(), kEcrBlockLength);
        EXPECT_EQ(ParseEcrFrame(block.data(), texts.gross, texts.tare, texts.net, texts.unit),
                  c.result);
        EXPECT_STREQ(texts.net, c.net);
    }
}

// What the scale sends on ticks within `limit`, until `want` bytes have come.
std::string Ticks(Protocol& protocol, const ScaleState& state, std::size_t want,
                  std::chrono::milliseconds limit) {
    // With `want` at 0 the loop never runs, so cases without a later part cost no time. The result
    // can be longer than `want`, since a tick is added whole.
    std::string sent;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (sent.size() < want && std::chrono::steady_clock::now() < end) {
        sent += protocol.Tick(state);
        std::this_thread::sleep_for(10ms);
    }
    return sent;
}

TEST(SimEcr, AnswersEnqThenDc1AndGoesWrongAsSet) {
    const std::string block = EcrBlock(State(1.234, 3));
    const std::string ack = "\x06";
    const struct {
        LineFault fault;
        // The block has 15 bytes. The first 12 end just before the check, so kCheck puts 'd' where
        // 'e' belongs; the first 10 end with the last digit of the weight; kSplit sends 7 at once
        // and the other 8 on a tick.
        std::string answer;  // to ENQ DC1, at once
        std::string later;   // on the ticks that follow
    } cases[] = {
        {LineFault::kNone, ack + block, ""},
        {LineFault::kNak, "\x15", ""},
        {LineFault::kSilent, "", ""},
        {LineFault::kCheck, ack + block.substr(0, 12) + "d\x03\x04", ""},
        {LineFault::kNoise, ack + std::string("\xFF\x00#\x01\x05", 5) + block, ""},
        {LineFault::kCut, ack + block.substr(0, 10), ""},
        {LineFault::kRepeat, ack + block + block, ""},
        {LineFault::kSplit, ack + block.substr(0, 7), block.substr(7)},
        {LineFault::kLate, ack, block},
    };
    const SimModel& model = ModelOf(kEcrFormat);
    for (const auto& c : cases) {
        ScaleState state = State(1.234, 3);
        state.fault = c.fault;
        SCOPED_TRACE(DescribeState(model, state));
        // Each case needs a new protocol, because it remembers between calls whether an ENQ was
        // acknowledged.
        auto protocol = model.MakeProtocol();
        EXPECT_EQ(protocol->Receive("\x05\x11", state).bytes, c.answer);
        EXPECT_EQ(Ticks(*protocol, state, c.later.size(), 5s), c.later);
        // DC1 is answered only after an ACK.
        EXPECT_EQ(protocol->Receive("\x11", state).bytes, "");
    }
}

TEST(SimHeaderComma, StreamsItsLinesAndGoesWrongAsSet) {
    const SimModel& model = ModelOf(kHeaderCommaFormat);
    EXPECT_TRUE(model.continuous);
    ScaleState state = State(1.234, 3);
    const std::string line = HeaderCommaLines(state);
    auto protocol = model.MakeProtocol();
    EXPECT_EQ(protocol->Tick(state), line);
    state.fault = LineFault::kNoise;
    // The length 5 is given because the second byte is zero and would otherwise end the string
    // after one byte.
    EXPECT_EQ(protocol->Tick(state), std::string("\xFF\x00#\x01\x05", 5) + line);
    state.fault = LineFault::kSilent;
    EXPECT_EQ(protocol->Tick(state), "");
    // Split: every tick ends in the middle of a line and the next one finishes it.
    state.fault = LineFault::kSplit;
    // The line has 19 bytes, so the first tick gives 9, "ST,GS,+00", and the second gives the
    // other 10 followed by the first 9 of the next line.
    const std::string first = protocol->Tick(state);
    EXPECT_EQ(first, line.substr(0, line.size() / 2));
    EXPECT_EQ(first + protocol->Tick(state), line + line.substr(0, line.size() / 2));
}

TEST(SimFaultsAndForms, CommandsTakeOnlyWhatTheModelPlays) {
    const SimModel& ecr = ModelOf(kEcrFormat);
    const SimModel& lines = ModelOf(kHeaderCommaFormat);
    const SimModel& other = *FindSimModel(0);
    const struct {
        const SimModel* model;
        const char* command;
        bool ok;
    } cases[] = {
        {&ecr, "fault nak", true},     {&ecr, "fault late", true},     {&ecr, "fault bogus", false},
        {&ecr, "form 2", true},        {&ecr, "form 3", false},        {&ecr, "form 0", false},
        {&lines, "fault split", true}, {&lines, "fault nak", false},   {&lines, "form 7", true},
        {&lines, "form 8", false},     {&other, "fault noise", false}, {&other, "form 2", false},
        {&other, "fault none", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScaleState state;
        // The copy shows that a refused command leaves both settings as they were, not just that
        // it reports an error.
        const ScaleState before = state;
        const CommandResult result = ApplyCommand(c.command, *c.model, state);
        EXPECT_EQ(result.ok, c.ok) << result.text;
        if (!c.ok) {
            EXPECT_EQ(state.fault, before.fault);
            EXPECT_EQ(state.form, before.form);
        }
    }
}

}  // namespace
}  // namespace dalvex::sim
