// The balance command set: answer lines through the formats' parses, the SI request read and
// the listening read over scripted lines on the decoders' fake clock, and zero and tare.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "decoders/decoder_texts.h"
#include "decoders/formats.h"
#include "decoders/line_script.h"
#include "decoders/model_catalog.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"
#include "support/model_of_format.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ModelOfFormat;
using testing::ScriptedChannel;
using testing::WeightTexts;

// Result 2 is a stable weight (S S), 1 a weight in motion (S D), 3 the range answers S + and S -,
// 0 a device error and -1 a line that gives no reading.
struct LineCase {
    const char* line;  // CR LF is added
    int result;
    // Eight characters with ',' and zeros after the sign: -12.345 becomes -012,345. A value that
    // needs nine, such as 1234.5678, is refused with -1, since cutting it would change the weight.
    const char* net;
    const char* unit;
};

// The answers to SI, one line each: the protocol's examples and its edge cases.
constexpr LineCase kAnswerLines[] = {
    {"S S     100.00 g", 2, "00100,00", "g "},
    {"S D     100.02 g", 1, "00100,02", "g "},
    {"S S    -12.345 kg", 2, "-012,345", "kg"},
    {"S S   220.0090 g", 2, "220,0090", "g "},
    {"S S  1234.5678 g", -1, "", ""},
    {"S I", -1, "", ""},
    {"S +", 3, "", ""},
    {"S -", 3, "", ""},
    {"ES", -1, "", ""},
    {"ET", -1, "", ""},
    {"EL", -1, "", ""},
    {"EI", -1, "", ""},
    {"S S 100.00 g", 2, "00100,00", "g "},
    {"S S Error 10t", 0, "", ""},
    {"SI S 1.23450 g", 2, "01,23450", "g "},
    {"S S 100.00000 g", -1, "", ""},
    {"S S", -1, "", ""},
    {"S S 100.00", -1, "", ""},
    {"S S 1.5 KG", 2, "000001,5", "kg"},
    {"S S - 12.5 g", 2, "-00012,5", "g "},
    {"S S 1 2 g", -1, "", ""},
    {"S X 1.0 g", -1, "", ""},
    {"S L", -1, "", ""},
    {"S SS 1.0 g", -1, "", ""},
    {"S S 12345678.12 g", -1, "", ""},
    {"  S S     100.00 g  ", 2, "00100,00", "g "},
};

TEST(SicsParse, ReadsEachAnswerLine) {
    // Both formats run the same table, so a line means the same to a scale that is asked and to
    // one that sends by itself, apart from the -1 converted below.
    for (const FrameFormat* format : {&kSicsRequestFormat, &kSicsStreamFormat}) {
        for (const LineCase& c : kAnswerLines) {
            SCOPED_TRACE(std::string(format->name) + ": " + c.line);
            ReadingTexts texts{};
            const int result = format->parse(std::string(c.line) + "\r\n", 0, texts);
            // The listening parse takes a line that gives no reading as no line.
            const int expected = format == &kSicsStreamFormat && c.result == -1 ? 0 : c.result;
            EXPECT_EQ(result, expected);
            EXPECT_STREQ(texts.net, c.net);
            EXPECT_STREQ(texts.unit, c.unit);
            // An SI answer carries a single weight, so gross and tare stay as the zeroed struct
            // left them.
            EXPECT_STREQ(texts.gross, "");
            EXPECT_STREQ(texts.tare, "");
        }
    }
}

// Lines of other commands are no answer: the request's parse skips them to the answer, the
// listening parse takes the newest line that gives a reading.
TEST(SicsParse, SkipsLinesOfOtherCommands) {
    // The two formats choose differently among several lines. Of 1.0 and 2.0 the request takes the
    // first, 000001,0, while the listening parse takes 3.0 out of 1.0, 2.0 and 3.0 and ignores the
    // "S S 4" that has no LF yet. An overload newer than a weight wins with 3 and an empty net,
    // but a newer ES or serial number line leaves the older weight standing.
    const struct {
        const FrameFormat* format;
        const char* bytes;
        int result;
        const char* net;
    } kCases[] = {
        {&kSicsRequestFormat, "I4 A \"1126493049\"\r\nS S      0.000 kg\r\n", 2, "0000,000"},
        {&kSicsRequestFormat, "Z A\r\nTAC A\r\nS D 1.5 g\r\n", 1, "000001,5"},
        {&kSicsRequestFormat, "S S 1.0 g\nS S 2.0 g\n", 2, "000001,0"},  // LF without CR
        {&kSicsRequestFormat, "I4 A \"1\"\r\nS S 1.0 g", 0, ""},         // no LF yet
        {&kSicsStreamFormat, "S S 1.0 g\r\nS D 2.0 g\r\nS S 3.0 g\r\nS S 4", 2, "000003,0"},
        {&kSicsStreamFormat, "S S 1.0 g\r\nES\r\nI4 A \"1\"\r\n", 2, "000001,0"},
        {&kSicsStreamFormat, "S S 1.0 g\r\nS +\r\n", 3, ""},
        {&kSicsStreamFormat, "0 g\r\nS I\r\n", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        ReadingTexts texts{};
        EXPECT_EQ(c.format->parse(c.bytes, 0, texts), c.result);
        EXPECT_STREQ(texts.net, c.net);
    }
}

// A balance that answers each SI with the next of `answers`, each a list of pieces that arrive
// in reads of their own (an empty list: no answer); silent once they are used up.
struct Balance {
    explicit Balance(std::deque<std::vector<std::string>> answers,
                     const FrameFormat& format = kSicsRequestFormat)
        : channel(&clock), model(ModelOfFormat(&format)) {
        // Held by shared pointer so that copies of the handler draw on one list; with a list by
        // value, a copy could start again at the first answer.
        auto left = std::make_shared<std::deque<std::vector<std::string>>>(std::move(answers));
        channel.link->OnWrite([left](const std::string& bytes, FakeLink& link) {
            if (left->empty()) return;
            if (bytes != "SI\r\n" && bytes != "Z\r\n" && bytes != "T\r\n") return;
            for (const std::string& piece : left->front()) link.QueueRead(piece);
            // Removed even when its list was empty, which is how a row spends one request on
            // silence and answers the next.
            left->pop_front();
        });
    }
    int Read(WeightTexts& texts) {
        return ReadScaleSlot(channel.line, model, texts.gross.data(), texts.tare.data(),
                             texts.net.data(), texts.unit.data());
    }
    CommandOutcome Send(ScaleCommand command) {
        // Needs a model whose format takes commands, as the request format does.
        return FindModel(model)->format->sendCommand(channel.line, command);
    }
    // Declared before the channel, which is built with its address: members are constructed in
    // this order and destroyed in reverse.
    FakeClock clock;
    ScriptedChannel channel;
    int32_t model;
};

// A -1 from the parse (busy, syntax error, too wide) leads to another SI, with three at most,
// while 0 and 3 end the call at once. A device error therefore costs one request even though a
// good answer is waiting behind it.
TEST(SicsRequest, AsksWithSiUntilAnAnswerGivesAReading) {
    // It has no LF. If it stayed in front of the next piece, the two would form one line that is
    // no answer; the expected 000002,0 needs it thrown away first.
    const std::string line96(96, 'x');
    const struct {
        const char* name;
        std::deque<std::vector<std::string>> answers;
        int result;
        const char* net;
        int requests;  // SI sent
    } kCases[] = {
        {"answer at once", {{"S S     100.00 g\r\n"}}, 2, "00100,00", 1},
        {"busy, then the weight", {{"S I\r\n"}, {"S D 5.0 kg\r\n"}}, 1, "000005,0", 2},
        {"syntax error, then the weight", {{"ES\r\n"}, {"S S 5.0 kg\r\n"}}, 2, "000005,0", 2},
        {"too wide three times",
         {{"S S  1234.5678 g\r\n"}, {"S S  1234.5678 g\r\n"}, {"S S  1234.5678 g\r\n"}},
         0,
         "",
         3},
        {"five decimals three times",
         {{"S S 100.00000 g\r\n"}, {"S S 100.00000 g\r\n"}, {"S S 100.00000 g\r\n"}},
         0,
         "",
         3},
        {"device error ends the call", {{"S S Error 10t\r\n"}, {"S S 1.0 g\r\n"}}, 0, "", 1},
        {"overload", {{"S +\r\n"}}, 3, "", 1},
        {"silence", {}, 0, "", 3},
        {"in three pieces", {{"S S  ", "   100.", "00 g\r\n"}}, 2, "00100,00", 1},
        {"serial number first",
         {{"I4 A \"1126493049\"\r\n", "S S      0.000 kg\r\n"}},
         2,
         "0000,000",
         1},
        {"an overlong line is dropped", {{line96, "S S 2.0 g\r\n"}}, 2, "000002,0", 1},
        {"late: taken by the next attempt", {{}, {"S S 7.0 g\r\n"}}, 2, "000007,0", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Balance balance(c.answers);
        WeightTexts texts;
        // Earlier values in the buffers, gross 0009,999 among them, let the checks tell a cleared
        // net from one that was left alone.
        texts.SetPrevious();
        EXPECT_EQ(balance.Read(texts), c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        // Gross and tare are not the decoder's: ReadScale leaves them as they were.
        EXPECT_EQ(texts.gross.Text(), "0009,999");
        EXPECT_TRUE(texts.GuardsIntact());
        std::string requests;
        for (int i = 0; i < c.requests; ++i) requests += "SI\r\n";
        // Compares the entire output, so a different command or an extra SI fails too.
        EXPECT_EQ(balance.channel.link->Written(), requests);
    }
}

// Each attempt waits 1000 ms on the millisecond clock: silence costs three of them, and a
// balance that sends lines of other commands without end cannot hold the call.
TEST(SicsRequest, EachAttemptEndsAfterOneSecond) {
    {
        Balance silent({});
        WeightTexts texts;
        EXPECT_EQ(silent.Read(texts), 0);
        EXPECT_GE(silent.clock.ElapsedMs(), 3000);
        // The upper bound leaves no room for a fourth attempt of one second.
        EXPECT_LT(silent.clock.ElapsedMs(), 4000);
    }
    // Noise without an LF, a byte every 10 ms.
    FakeClock clock;
    testing::BabblingLink babbling(clock, 'x', 1, 10);
    Channel line(babbling);
    char net[kWeightTextSize], unit[kUnitTextSize];
    EXPECT_EQ(ReadScaleSlot(line, ModelOfFormat(&kSicsRequestFormat), nullptr, nullptr, net, unit),
              0);
    // Three attempts of 1000 ms at one byte per 10 ms make at most 300 reads.
    EXPECT_LE(babbling.Reads(), 3 * 100);
}

TEST(SicsListen, TakesTheNewestLineAndSendsNothing) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        int result;
        const char* net;
    } kCases[] = {
        {"one line", {"S S 1.25 kg\r\n"}, 2, "00001,25"},
        {"the newest of a backlog", {"S S 1.0 g\r\nS D 2.0 g\r\nS S 3"}, 1, "000002,0"},
        {"a line across two reads", {"S S 1", "2.5 g\r\n"}, 2, "000012,5"},
        {"noise only", {"xxxx", "yyyy\r\n", "S I\r\n", "ES\r\n"}, 0, ""},
        {"device error", {"S S Error 3t\r\n"}, 0, ""},
        {"overload", {"S +\r\n"}, 3, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        for (const std::string& read : c.reads) channel.link->QueueRead(read);
        WeightTexts texts;
        EXPECT_EQ(ReadScaleSlot(channel.line, ModelOfFormat(&kSicsStreamFormat), texts.gross.data(),
                                texts.tare.data(), texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(channel.link->Written(), "");
        // Lines without a reading do not extend the listening: the noise row offers four chunks,
        // and the call gives up with 0 after them at the latest.
        EXPECT_LE(channel.link->ReadCalls(), 4);
    }
}

// An answer counts by its first word: a tare passes over Z A and waits on, and a zero passes over
// "S S", "ZI S" and "T S" until "Z " and "A" join to Z A. ES carries no command word yet is taken
// as a refusal. A tare needs the value after T S, so the bare line is refused.
TEST(SicsCommands, ZeroAndTareWaitForTheirOwnAnswer) {
    const struct {
        const char* name;
        ScaleCommand command;
        std::vector<std::string> answer;
        CommandOutcome outcome;
    } kCases[] = {
        {"zero done", ScaleCommand::kZero, {"Z A\r\n"}, CommandOutcome::kAcknowledged},
        {"zero busy", ScaleCommand::kZero, {"Z I\r\n"}, CommandOutcome::kRefused},
        {"above the zero range", ScaleCommand::kZero, {"Z +\r\n"}, CommandOutcome::kRefused},
        {"below the zero range", ScaleCommand::kZero, {"Z -\r\n"}, CommandOutcome::kRefused},
        {"not understood", ScaleCommand::kZero, {"ES\r\n"}, CommandOutcome::kRefused},
        {"tare taken", ScaleCommand::kTare, {"T S   100.00 g\r\n"}, CommandOutcome::kAcknowledged},
        {"tare busy", ScaleCommand::kTare, {"T I\r\n"}, CommandOutcome::kRefused},
        {"tare overload", ScaleCommand::kTare, {"T +\r\n"}, CommandOutcome::kRefused},
        {"tare without its value", ScaleCommand::kTare, {"T S\r\n"}, CommandOutcome::kRefused},
        {"lines of others skipped",
         ScaleCommand::kZero,
         {"S S 1.0 g\r\n", "ZI S\r\n", "T S 1 g\r\n", "Z ", "A\r\n"},
         CommandOutcome::kAcknowledged},
        {"the zero's answer is not the tare's",
         ScaleCommand::kTare,
         {"Z A\r\n"},
         CommandOutcome::kNoAnswer},
        {"silence", ScaleCommand::kTare, {}, CommandOutcome::kNoAnswer},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Balance balance({c.answer});
        // A late answer to an earlier SI is waiting: it is dropped, not taken for the answer.
        balance.channel.link->QueueRead("ES\r\n");
        ASSERT_EQ(balance.channel.link->ReadCalls(), 0);
        uint32_t got = 0;
        char first = 0;
        // Taking the E leaves the rest of that chunk as input that has already arrived, which the
        // command must discard before it waits for its answer.
        ASSERT_TRUE(balance.channel.line.Read(&first, 1, got));  // begins the queued read
        EXPECT_EQ(balance.Send(c.command), c.outcome);
        // One command in every row, also after silence: it is not repeated as SI is.
        EXPECT_EQ(balance.channel.link->Written(),
                  c.command == ScaleCommand::kZero ? "Z\r\n" : "T\r\n");
        if (c.outcome == CommandOutcome::kNoAnswer) {
            // Ten seconds for a command against one per SI attempt. The row where a tare gets Z A
            // waits as long, so a foreign line does not end the wait.
            EXPECT_GE(balance.clock.ElapsedMs(), 10000);
            EXPECT_LT(balance.clock.ElapsedMs(), 11000);
        }
    }
    // A failing link is no answer.
    Balance gone({});
    gone.channel.link->QueueFailure();
    EXPECT_EQ(gone.Send(ScaleCommand::kZero), CommandOutcome::kNoAnswer);
}

TEST(SicsCatalogue, TheRequestModelTakesZeroAndTareAndTheListeningOneNothing) {
    const ModelInfo* request = FindModel(ModelOfFormat(&kSicsRequestFormat));
    const ModelInfo* listen = FindModel(ModelOfFormat(&kSicsStreamFormat));
    ASSERT_NE(request, nullptr);
    ASSERT_NE(listen, nullptr);
    EXPECT_STREQ(request->name, "SICS - Comando SI");
    EXPECT_STREQ(listen->name, "SICS - Envio continuo");
    EXPECT_EQ(request->format->commands, uint32_t{DALVEX_COMMAND_ZERO | DALVEX_COMMAND_TARE});
    // A format that just listens sends nothing, so it offers no command to the caller.
    EXPECT_EQ(listen->format->commands, 0u);
    EXPECT_EQ(request->format->exchange, Exchange::kRequestAnswer);
    EXPECT_EQ(listen->format->exchange, Exchange::kContinuous);
}

}  // namespace
}  // namespace dalvex
