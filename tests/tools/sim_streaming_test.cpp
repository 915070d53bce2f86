// The frames the simulator streams for the indicators that send a bare weight, read back
// with the library's decoders as the reader thread calls them, and the states each model
// refuses because its frame cannot carry them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/decimal_separator.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/settings.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex::sim {
namespace {

// Tare, unit, motion and the other fields keep their defaults; a case that needs them changed
// wraps this call in With.
ScaleState State(double weight, int decimals) {
    ScaleState state;
    state.weight = weight;
    state.decimals = decimals;
    return state;
}

// Takes and returns the state by value, so a changed state can be written as one expression inside
// the case table. The parameter is a plain function pointer, which means the lambdas passed here
// must not capture anything.
ScaleState With(ScaleState state, void (*change)(ScaleState&)) {
    change(state);
    return state;
}

// '.' stands for the user's decimal separator.
std::string Printed(std::string text) {
    for (char& c : text) {
        // A comma is left as it stands: "012,5" is expected as written whatever the setting, while
        // "0012.50" becomes "0012,50" for a user whose separator is a comma.
        if (c == '.') c = DecimalSeparator();
    }
    return text;
}

TEST(SimStreamingTest, DecodersReadBackWhatTheSimulatorStreams) {
    const auto motion = [](ScaleState& s) { s.motion = true; };
    const auto over = [](ScaleState& s) { s.overRange = true; };
    const auto pieces = [](ScaleState& s) { s.pieceCount = 1234; };
    const auto tare = [](ScaleState& s) { s.tare = 100; };
    // The state's weight is the net weight: for model 25, 1234 with a tare of 100 must read as
    // gross 1334 and net 1234. In the pieces case of model 18 the count 1234 arrives in the net
    // text, and the gross is zeros.
    const struct {
        int32_t model;
        ScaleState state;
        int result;
        const char* gross;
        const char* net;
    } cases[] = {
        {17, State(12.5, 1), 2, "012,5", ""},
        {17, State(-1.25, 2), 2, "-1,25", ""},
        {17, State(12345, 0), 2, "12345", ""},
        {17, With(State(3, 0), motion), 1, "00003", ""},
        {18, State(12.34, 2), 2, "00012,34", "00012,34"},
        {18, State(-0.005, 3), 2, "-000,005", "-000,005"},
        {18, With(State(1, 2), motion), 1, "00001,00", "00001,00"},
        {18, With(State(1, 2), over), 3, "", ""},
        {18, With(State(1, 2), pieces), 2, "00000000", "00001234"},
        {22, State(12.34, 2), 2, "012,34", ""},
        {22, With(State(5, 0), motion), 1, "000005", ""},
        {22, With(State(5, 0), over), 3, "000005", ""},
        {23, State(12.5, 2), 2, "", "0012.50"},
        {23, State(1.2345, 4), 2, "", "01.2345"},
        {24, State(1234.5, 1), 2, "001234,5", ""},
        {25, With(State(1234, 0), tare), 2, "0001334", "0001234"},
        {26, State(-12.5, 2), 2, "-0012.50", ""},
        {26, With(State(12.5, 2), motion), 1, "0012.50", ""},
        {26, With(State(12.5, 2), over), 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " weight " << c.state.weight);
        const SimModel* row = FindSimModel(c.model);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->continuous);
        const auto protocol = row->MakeProtocol();
        const std::string frame = protocol->Tick(c.state);
        ScaleState state = c.state;  // what arrives is ignored
        // 0x05 is ENQ, the byte that asks a polled scale for its weight. A streaming model must
        // give no bytes for it, or they would land between its frames.
        EXPECT_TRUE(protocol->Receive("\x05", state).bytes.empty());

        // Declared before the channel that keeps its address, so that it is destroyed after it.
        testing::FakeClock clock;
        testing::ScriptedChannel channel(&clock);
        // Three frames back to back, as a stream holds them, so a decoder that reads on past one
        // frame finds the next.
        channel.link->QueueRead(frame + frame + frame);
        ReadingTexts texts;
        std::memset(&texts, 0, sizeof texts);
        EXPECT_EQ(ReadModelSlot(channel.line, c.model, texts), c.result) << frame;
        EXPECT_STREQ(texts.gross, Printed(c.gross).c_str());
        EXPECT_STREQ(texts.net, Printed(c.net).c_str());
    }
}

TEST(SimStreamingTest, StatesAFrameCannotCarryAreRefused) {
    const struct {
        int32_t model;
        const char* command;
    } refused[] = {
        {17, "t 1"},       {17, "over on"}, {17, "u lb"},      {17, "count 5"},
        {22, "w -1"},      {22, "t 1"},     {23, "motion on"}, {23, "w -2"},
        {24, "motion on"}, {25, "d 1"},     {26, "t 1"},       {26, "count 5"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(::testing::Message() << r.model << ": " << r.command);
        const SimModel* row = FindSimModel(r.model);
        ASSERT_NE(row, nullptr);
        ScaleState state;
        // Starts without decimals, so that the state itself suits model 25 too and the refusal
        // comes from the command.
        state.decimals = 0;
        const CommandResult result = ApplyCommand(r.command, *row, state);
        EXPECT_FALSE(result.ok) << result.text;
    }
    // What the frames can carry is taken.
    ScaleState state;
    state.decimals = 0;
    EXPECT_TRUE(ApplyCommand("count 12", *FindSimModel(18), state).ok);
    EXPECT_EQ(state.pieceCount, 12);
    EXPECT_TRUE(ApplyCommand("count off", *FindSimModel(18), state).ok);
    // -1 is what stands for "no count"; 0 would be a number of pieces.
    EXPECT_EQ(state.pieceCount, -1);
    EXPECT_TRUE(ApplyCommand("t 5", *FindSimModel(25), state).ok);

    // Without --decimals a model whose frame has no room for decimals sends none.
    const char* argv[] = {"sim", "--model", "25", "--link", "COM1"};
    SimConfig config;
    std::string error;
    // The 5 is the number of entries in argv, program name included; the array has no closing
    // null, so it must be changed together with the list.
    EXPECT_TRUE(ParseOptions(5, argv, config, error)) << error;
    EXPECT_EQ(config.state.decimals, 0);
}

}  // namespace
}  // namespace dalvex::sim
