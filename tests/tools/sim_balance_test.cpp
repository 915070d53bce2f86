// The simulator's balances of the standard command set, read back by the library's decoders
// and commanded through the format's zero and tare: every answer mode and command reply.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "decoders/formats.h"
#include "decoders/model_catalog.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/settings.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"
#include "support/model_of_format.h"

namespace dalvex::sim {
namespace {

using testing::ModelOfFormat;

// Puts a simulated balance behind the library's own decoders, so that requests, answers, zero and
// tare run through both sides. A decoder writes to the scripted line, the write hook hands the
// bytes to the simulator's protocol, and the answer is queued for the decoder's next reads. Both
// sides meet in one ScaleState: a test sets it up beforehand and can look at it afterwards to see
// what a command did. The streaming balance has no request, so its ticks are queued by hand.
ScaleState Weighing(double weight, int decimals) {
    ScaleState state;
    state.weight = weight;
    state.decimals = decimals;
    return state;
}

// The simulated balance on a scripted line: what the decoder writes is answered at once, and
// what the balance sends on later ticks arrives with the decoder's next reads.
struct SimulatedBalance {
    // The write hook keeps a pointer to this object, so it must stay where it was built: a copy or
    // a move would leave the hook with the old address.
    explicit SimulatedBalance(const ScaleState& initial)
        : state(std::make_shared<ScaleState>(initial)),
          row(FindSimModel(ModelOfFormat(&kSicsRequestFormat))),
          protocol(row->MakeProtocol()),
          channel(&clock) {
        channel.link->OnWrite([this](const std::string& bytes, testing::FakeLink& link) {
            std::string sent = protocol->Receive(bytes, *state).bytes;
            link.QueueRead(sent);
            // The rest of a split answer comes on the ticks once it is due: each piece is a
            // read of its own.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // A whole answer ends in '\n' and skips this loop, and so does a silent one, which is
            // empty. Only an answer cut short waits here for its other pieces, and the deadline
            // ends the wait if they never come.
            while (!sent.empty() && sent.back() != '\n' && std::chrono::steady_clock::now() < end) {
                const std::string piece = protocol->Tick(*state);
                if (piece.empty()) {
                    // This waits on the real clock and not on `clock`, the one the channel was
                    // given.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                link.QueueRead(piece);
                sent += piece;
            }
        });
    }
    // Members are built in this order, and it matters: the protocol is made from `row`, and the
    // channel takes the address of `clock`.
    std::shared_ptr<ScaleState> state;
    const SimModel* row;
    std::shared_ptr<Protocol> protocol;
    testing::FakeClock clock;
    testing::ScriptedChannel channel;
};

TEST(SimBalanceTest, DecoderReadsBackEveryAnswerMode) {
    // Takes the state by value, so each row of the table changes a copy of its own.
    const auto with = [](ScaleState state, auto change) {
        change(state);
        return state;
    };
    const struct {
        const char* what;
        ScaleState state;
        // 2 is a stable weight, 1 a weight in motion, 3 overload. 0 is no reading, which is what
        // busy, syntax error and silence all come to.
        int result;
        // Eight characters with the comma counted in: 1.2345 at five decimals is "01,23450", and 2
        // without decimals is "00000002".
        const char* net;
        const char* unit;
    } kCases[] = {
        {"stable", Weighing(100, 2), 2, "00100,00", "kg"},
        {"in motion", with(Weighing(1.5, 3), [](ScaleState& s) { s.motion = true; }), 1, "0001,500",
         "kg"},
        {"negative", Weighing(-12.345, 3), 2, "-012,345", "kg"},
        {"five decimals", Weighing(1.2345, 5), 2, "01,23450", "kg"},
        {"pounds", with(Weighing(2, 0), [](ScaleState& s) { s.unit = Unit::kPound; }), 2,
         "00000002", "lb"},
        {"overload", with(Weighing(1, 2), [](ScaleState& s) { s.overRange = true; }), 3, "", ""},
        {"busy", with(Weighing(1, 2), [](ScaleState& s) { s.answer = AnswerMode::kBusy; }), 0, "",
         ""},
        {"syntax error", with(Weighing(1, 2), [](ScaleState& s) { s.answer = AnswerMode::kError; }),
         0, "", ""},
        {"split", with(Weighing(7.25, 2), [](ScaleState& s) { s.fault = LineFault::kSplit; }), 2,
         "00007,25", "kg"},
        {"noise first", with(Weighing(7.25, 2), [](ScaleState& s) { s.fault = LineFault::kNoise; }),
         2, "00007,25", "kg"},
        {"silent", with(Weighing(1, 2), [](ScaleState& s) { s.fault = LineFault::kSilent; }), 0, "",
         ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        SimulatedBalance balance(c.state);
        ReadingTexts texts{};
        EXPECT_EQ(ReadModelSlot(balance.channel.line, balance.row->model, texts), c.result);
        EXPECT_STREQ(texts.net, c.net);
        EXPECT_STREQ(texts.unit, c.unit);
    }
}

TEST(SimBalanceTest, ZeroAndTareAsTheReplySays) {
    const struct {
        CommandReply reply;
        ScaleCommand command;
        CommandOutcome outcome;
        // The state holds the net weight, so a tare taken brings it to 0 just as a zero does.
        // Refused or unanswered commands must leave the 2.5 alone.
        double weightAfter;
    } kCases[] = {
        {CommandReply::kAck, ScaleCommand::kZero, CommandOutcome::kAcknowledged, 0},
        {CommandReply::kAck, ScaleCommand::kTare, CommandOutcome::kAcknowledged, 0},
        {CommandReply::kRefuse, ScaleCommand::kZero, CommandOutcome::kRefused, 2.5},
        {CommandReply::kRefuse, ScaleCommand::kTare, CommandOutcome::kRefused, 2.5},
        {CommandReply::kNone, ScaleCommand::kZero, CommandOutcome::kNoAnswer, 2.5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.reply) * 10 + static_cast<int>(c.command));
        ScaleState state = Weighing(2.5, 2);
        state.commandReply = c.reply;
        SimulatedBalance balance(state);
        EXPECT_EQ(kSicsRequestFormat.sendCommand(balance.channel.line, c.command), c.outcome);
        EXPECT_DOUBLE_EQ(balance.state->weight, c.weightAfter);
    }
    // The tare taken is the answer's, and it adds up.
    auto protocol = FindSimModel(ModelOfFormat(&kSicsRequestFormat))->MakeProtocol();
    ScaleState state = Weighing(2.5, 2);
    EXPECT_EQ(protocol->Receive("T\r\n", state).bytes, "T S       2.50 kg\r\n");
    // After the first tare of 2.5 the net is 0; a further load of 1 makes the next tare 3.50.
    state.weight = 1;
    // A command counts only once its "\n" has come, so this one waits. The next call finishes it
    // and brings a second command, and both are answered in order, the net then being 0.00.
    EXPECT_EQ(protocol->Receive("T\r", state).bytes, "");
    EXPECT_EQ(protocol->Receive("\nSI\r\n", state).bytes,
              "T S       3.50 kg\r\nS S       0.00 kg\r\n");
}

TEST(SimBalanceTest, TheContinuousBalanceStreamsItsLine) {
    const SimModel* row = FindSimModel(ModelOfFormat(&kSicsStreamFormat));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->continuous);
    auto protocol = row->MakeProtocol();
    ScaleState state = Weighing(0.5, 1);
    EXPECT_EQ(protocol->Tick(state), "S S        0.5 kg\r\n");
    EXPECT_TRUE(protocol->Receive("Z\r\n", state).bytes.empty());
    testing::FakeClock clock;
    testing::ScriptedChannel channel(&clock);
    // The first line lacks its first four characters, "S S ", as when reading starts in the middle
    // of a stream. The second line is whole and gives the weight.
    channel.link->QueueRead(protocol->Tick(state).substr(4) + protocol->Tick(state));
    ReadingTexts texts{};
    EXPECT_EQ(ReadModelSlot(channel.line, row->model, texts), 2);
    EXPECT_STREQ(texts.net, "000000,5");
}

TEST(SimBalanceTest, AnswerModesAndCommandRepliesAreTheBalancesOnly) {
    const SimModel& balance = *FindSimModel(ModelOfFormat(&kSicsRequestFormat));
    ScaleState state;
    EXPECT_TRUE(ApplyCommand("zt refuse", balance, state).ok);
    EXPECT_EQ(state.commandReply, CommandReply::kRefuse);
    EXPECT_TRUE(ApplyCommand("answer busy", balance, state).ok);
    EXPECT_EQ(state.answer, AnswerMode::kBusy);
    EXPECT_FALSE(ApplyCommand("answer late", balance, state).ok);
    EXPECT_TRUE(ApplyCommand("fault split", balance, state).ok);
    EXPECT_FALSE(ApplyCommand("fault nak", balance, state).ok);
    // Checked after the refused "answer late" and "fault nak", so it also shows that neither of
    // them disturbed the settings accepted before.
    const std::string described = DescribeState(balance, state);
    EXPECT_NE(described.find("fault=split zt=refuse answer=busy"), std::string::npos) << described;
    ScaleState other;
    EXPECT_FALSE(ApplyCommand("zt none", *FindSimModel(0), other).ok);
    EXPECT_FALSE(ApplyCommand("answer busy", *FindSimModel(0), other).ok);
}

}  // namespace
}  // namespace dalvex::sim
