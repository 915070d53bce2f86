// The simulator's frames and answers, checked against the library's own decoders where they
// exist and byte for byte against the frame layouts otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decoders/decimal_separator.h"
#include "decoders/hw.h"
#include "decoders/kv.h"
#include "decoders/model_catalog.h"
#include "decoders/qmc.h"
#include "decoders/qmt_continuous.h"
#include "decoders/tavro_p.h"
#include "decoders/zq.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/settings.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex::sim {
namespace {

// Runs simulator states through the frame builders and protocols of many models and checks the
// result in two ways: against literal bytes, and through the decoder of the library that belongs
// to the model. Tables of cases hold a state and the texts or answers expected from it; the weight
// in a state is the net weight, and the gross is weight plus tare. Simpler tests call a builder
// and a parser directly, while those on requests feed a protocol piece by piece. The last test
// goes the whole way, through ReadModelSlot and a scripted line. Operator commands are checked for
// what they change and for leaving the state alone when refused.
ScaleState State(double weight, double tare, int decimals) {
    ScaleState state;
    state.weight = weight;
    state.tare = tare;
    state.decimals = decimals;
    return state;
}

TEST(SimQmtFrameTest, DecoderReadsBackWhatTheSimulatorSends) {
    struct Case {
        const char* what;
        ScaleState state;
        int result;
        // The gross is net plus tare, sign included: -12.34 with a tare of 1 gives -11.34, sent as
        // "-0011,34".
        const char* gross;
        const char* tare;
        const char* net;
        const char* unit;
    };
    // At five decimals 1.23456 is 123456 counts, which fills the six digits the frame has for a
    // weight.
    ScaleState pounds = State(1.23456, 0, 5);
    pounds.unit = Unit::kPound;
    ScaleState moving = State(123.4, 0.5, 1);
    moving.motion = true;
    ScaleState over = State(5, 0, 3);
    over.overRange = true;
    ScaleState overAndMoving = over;
    overAndMoving.motion = true;
    // Weights are sent as whole counts of the last decimal. 2.345 at two decimals is 234.5 counts
    // and must become 235, although a double cannot hold 2.345 exactly. 10000 at two decimals is
    // 1000000 counts, one digit too many, so 999999 goes out with the out of range mark.
    const std::vector<Case> cases = {
        {"two decimals", State(12.34, 1, 2), 2, "00013,34", "00001,00", "00012,34", "kg"},
        {"integer", State(1234, 100, 0), 2, "00001334", "00000100", "00001234", "kg"},
        {"negative", State(-12.34, 0, 2), 2, "-0012,34", "00000,00", "-0012,34", "kg"},
        {"negative with tare", State(-12.34, 1, 2), 2, "-0011,34", "00001,00", "-0012,34", "kg"},
        {"five decimals, pounds", pounds, 2, "01,23456", "00,00000", "01,23456", "lb"},
        {"motion", moving, 1, "000123,9", "000000,5", "000123,4", "kg"},
        {"out of range", over, 3, "0005,000", "0000,000", "0005,000", "kg"},
        {"out of range wins over motion", overAndMoving, 3, "0005,000", "0000,000", "0005,000",
         "kg"},
        {"half a count rounds up", State(2.345, 0, 2), 2, "00002,35", "00000,00", "00002,35", "kg"},
        {"too large: full scale, out of range", State(10000, 0, 2), 3, "09999,99", "00000,00",
         "09999,99", "kg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string frame = QmtContinuousFrame(c.state);
        // ParseQMTContinuous is given no length, so the test stops here if the frame is not
        // complete.
        ASSERT_EQ(frame.size(), 17u);
        EXPECT_EQ(frame.front(), '\x02');
        EXPECT_EQ(frame.back(), '\x0D');
        // The line carries 7 data bits: a byte above 0x7F would arrive changed.
        for (const char byte : frame) EXPECT_LT(static_cast<unsigned char>(byte), 0x80);

        // Eight characters and the terminator; the unit has two and the terminator.
        char gross[9] = {};
        char tare[9] = {};
        char net[9] = {};
        char unit[3] = {};
        EXPECT_EQ(ParseQMTContinuous(frame.c_str(), gross, tare, net, unit), c.result);
        EXPECT_STREQ(gross, c.gross);
        EXPECT_STREQ(tare, c.tare);
        EXPECT_STREQ(net, c.net);
        EXPECT_STREQ(unit, c.unit);
    }
}

TEST(SimQmtFrameTest, ContinuousModelsRepeatTheFrameAndIgnoreInput) {
    for (const int32_t model : {0, 2, 3}) {
        const SimModel* row = FindSimModel(model);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->continuous);
        auto protocol = row->MakeProtocol();
        ScaleState state = State(1.5, 0, 1);
        EXPECT_EQ(protocol->Tick(state), QmtContinuousFrame(state));
        // An ENQ and a price frame, nine bytes in all. The literal is split after \x02 because the
        // digits that follow would otherwise be read as part of the hex escape. The price staying
        // at 0 shows that the frame was not taken.
        const Reply reply = protocol->Receive(std::string("\x05\x02"
                                                          "001250\x03",
                                                          9),
                                              state);
        EXPECT_TRUE(reply.bytes.empty());
        EXPECT_EQ(state.unitPriceCents, 0);
    }
    // The two numbers just outside the catalogue, one below the first model and one past the last.
    for (const int32_t model : {-1, kModelCount}) {
        EXPECT_EQ(FindSimModel(model), nullptr) << model;
    }
}

TEST(SimHwAnswerTest, AnswersFollowTheFrameLayout) {
    struct Case {
        const char* what;
        ScaleState state;
        std::string answer;
    };
    ScaleState priced = State(1.234, 0, 3);
    // Prices are in hundredths, so this is 12,50.
    priced.unitPriceCents = 1250;
    ScaleState withCode = priced;
    // The product code adds a fourth field, " 0042"; without one the answer ends after the total.
    withCode.productCode = 42;
    ScaleState negative = priced;
    negative.weight = -0.5;
    ScaleState moving = priced;
    moving.motion = true;
    ScaleState over = priced;
    // Both marks apply here, but the answer has a single place for them, and 'S' for out of range
    // goes before 'I' for motion.
    over.overRange = true;
    over.motion = true;
    ScaleState tooHeavy = priced;
    // 12.500 needs six characters and the field has five. The answer carries 9.999 with the out of
    // range mark, and the total is worked out from the weight sent: 9.999 at 12,50 is 124,9875,
    // cut to 012498.
    tooHeavy.weight = 12.5;
    ScaleState whole = State(12, 0, 0);
    // 12 at 9999,99 would be 119999,88, more than six digits can hold, so the total stops at
    // 999999.
    whole.unitPriceCents = 999999;
    const std::vector<Case> cases = {
        // 1.234 kg at 12,50: 15,425 truncated to hundredths.
        {"short answer", priced, std::string("\x02 1.234 001250 001542\x03")},
        {"long answer", withCode, std::string("\x02 1.234 001250 001542 0042\x03")},
        {"negative weight, no total", negative, std::string("\x02-0.500 001250 000000\x03")},
        {"motion", moving, std::string("\x02I1.234 001250 001542\x03")},
        {"out of range wins over motion", over, std::string("\x02S1.234 001250 001542\x03")},
        {"weight too large for five characters", tooHeavy,
         std::string("\x02S9.999 001250 012498\x03")},
        {"no decimals, total at its largest", whole, std::string("\x02 00012 999999 999999\x03")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HwAnswer(c.state), c.answer);
    }
}

TEST(SimHwAnswerTest, DecoderReadsBackWhatTheSimulatorAnswers) {
    struct Case {
        const char* what;
        ScaleState state;
        int result;
        const char* net;
        const char* unitPrice;
        // Hundredths without a separator: 250 at a price of 0,01 is 2,50 and reads "000250". A
        // negative weight has a total of zero.
        const char* totalPrice;
        const char* productCode;
    };
    ScaleState priced = State(1.234, 0, 3);
    priced.unitPriceCents = 1250;
    ScaleState withCode = priced;
    withCode.productCode = 7;
    ScaleState negative = State(-12.5, 0, 2);
    negative.unitPriceCents = 99;
    ScaleState whole = State(250, 0, 0);
    whole.unitPriceCents = 1;
    ScaleState moving = priced;
    moving.motion = true;
    ScaleState over = priced;
    over.overRange = true;
    const std::vector<Case> cases = {
        {"three decimals", priced, 2, "01,234", "001250", "001542", "0000"},
        {"product code", withCode, 2, "01,234", "001250", "001542", "0007"},
        {"negative", negative, 2, "-12,50", "000099", "000000", "0000"},
        {"no decimals", whole, 2, "000250", "000001", "000250", "0000"},
        // Motion and out of range write nothing.
        {"motion", moving, 1, "", "", "", ""},
        {"out of range", over, 3, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = HwAnswer(c.state);
        // Zeroed so that a field the parser leaves alone compares as an empty string, which the
        // motion and out of range cases rely on.
        char net[9] = {};
        char unitPrice[7] = {};
        char totalPrice[7] = {};
        char productCode[7] = {};
        EXPECT_EQ(ParseHW(answer.c_str(), net, unitPrice, totalPrice, productCode), c.result);
        EXPECT_STREQ(net, c.net);
        EXPECT_STREQ(unitPrice, c.unitPrice);
        EXPECT_STREQ(totalPrice, c.totalPrice);
        EXPECT_STREQ(productCode, c.productCode);
    }
}

TEST(SimHwAnswerTest, RespondsToRequestsAndPriceFrames) {
    const std::string enq = "\x05";
    // Joined from parts so that the digits do not run into the hex escape. The frame is STX, six
    // digits of price and ETX, here 20,00.
    const std::string price = std::string("\x02") + "002000" + "\x03";
    struct Case {
        const char* what;
        PriceReply mode;
        // Each chunk is a separate Receive call, so the protocol has to keep an unfinished price
        // frame from one to the next.
        std::vector<std::string> chunks;  // as they arrive
        std::string expected;             // everything answered, in order
        int64_t priceAfter;
    };
    ScaleState start = State(1.234, 0, 3);
    start.unitPriceCents = 1250;
    ScaleState repriced = start;
    repriced.unitPriceCents = 2000;
    const std::string oldAnswer = HwAnswer(start);
    const std::string newAnswer = HwAnswer(repriced);  // total 24,68
    // Makes sure the new answer really carries the new price and total; if it looked like the old
    // one, the cases below could not tell which price was used.
    ASSERT_NE(newAnswer.find("002000 002468"), std::string::npos);

    const std::vector<Case> cases = {
        {"each ENQ is answered", PriceReply::kAck, {enq + enq}, oldAnswer + oldAnswer, 1250},
        {"price frame split over reads",
         PriceReply::kAck,
         {"\x02", "0020", "00\x03"},
         "\x06",
         2000},
        {"new price used at once", PriceReply::kAck, {price + enq}, "\x06" + newAnswer, 2000},
        {"NAK keeps the price", PriceReply::kNak, {price, enq}, "\x15" + oldAnswer, 1250},
        {"no answer keeps the price", PriceReply::kNone, {price, enq}, oldAnswer, 1250},
        {"a non-digit breaks the frame",
         PriceReply::kAck,
         {"\x02"
          "12a456\x03",
          enq},
         oldAnswer,
         1250},
        {"ENQ where ETX belongs is answered",
         PriceReply::kAck,
         {"\x02"
          "002000",
          enq},
         oldAnswer,
         1250},
        {"noise before a request", PriceReply::kAck, {"xyz\r\n" + enq}, oldAnswer, 1250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto protocol = FindSimModel(9)->MakeProtocol();
        ScaleState state = start;
        state.priceReply = c.mode;
        std::string answered;
        // Answers are joined without regard to the chunk that caused them; only their bytes and
        // their order count.
        for (const std::string& chunk : c.chunks) answered += protocol->Receive(chunk, state).bytes;
        EXPECT_EQ(answered, c.expected);
        EXPECT_EQ(state.unitPriceCents, c.priceAfter);
        // This model speaks only when asked, so a tick after the exchange has nothing to send.
        EXPECT_TRUE(protocol->Tick(state).empty());
    }
}

TEST(SimCommandTest, CommandsChangeTheStateOrAreRefused) {
    struct Case {
        int32_t model;
        const char* line;
        bool ok;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        bool (*check)(const ScaleState&);  // on the state after the command
    };
    // Has to agree with the State(1, 0, 2) each case starts from; change one and the other must
    // follow.
    const auto unchanged = [](const ScaleState& s) {
        return s.weight == 1.0 && s.tare == 0.0 && s.decimals == 2 && !s.motion &&
               s.unitPriceCents == 0 && s.productCode == -1;
    };
    // Limits depend on the model: model 0 takes up to five decimals and model 9 up to three. "p
    // 10000" would be 1000000 hundredths, seven digits where the price has six, and "code 10000"
    // has five digits where the code has four. A weight may be typed with a comma or a point.
    const std::vector<Case> cases = {
        {0, "w 12,5", true, [](const ScaleState& s) { return s.weight == 12.5; }},
        {0, "weight -3.25", true, [](const ScaleState& s) { return s.weight == -3.25; }},
        {0, "t 0.5", true, [](const ScaleState& s) { return s.tare == 0.5; }},
        {0, "d 5", true, [](const ScaleState& s) { return s.decimals == 5; }},
        {0, "u lb", true, [](const ScaleState& s) { return s.unit == Unit::kPound; }},
        {0, "motion on", true, [](const ScaleState& s) { return s.motion; }},
        {0, "over on", true, [](const ScaleState& s) { return s.overRange; }},
        {9, "p 12.50", true, [](const ScaleState& s) { return s.unitPriceCents == 1250; }},
        {9, "code 42", true, [](const ScaleState& s) { return s.productCode == 42; }},
        {9, "reply nak", true,
         [](const ScaleState& s) { return s.priceReply == PriceReply::kNak; }},
        {9, "d 3", true, [](const ScaleState& s) { return s.decimals == 3; }},
        {0, "w abc", false, unchanged},
        {0, "w 1e3", false, unchanged},
        {0, "w 10000", false, unchanged},  // 1000000 hundredths: more than six digits
        {0, "t -1", false, unchanged},
        {0, "d 6", false, unchanged},
        {9, "d 4", false, unchanged},
        {9, "w 1000", false, unchanged},  // "1000.00" does not fit five characters
        {0, "motion maybe", false, unchanged},
        {9, "p 10000", false, unchanged},
        {9, "code 10000", false, unchanged},
        {0, "w", false, unchanged},
        {0, "w 1 2", false, unchanged},
        {0, "jump", false, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScaleState state = State(1, 0, 2);
        const CommandResult result = ApplyCommand(c.line, *FindSimModel(c.model), state);
        EXPECT_EQ(result.ok, c.ok) << result.text;
        EXPECT_FALSE(result.quit);
        // rfind with position 0 can match only at the start, so this checks that the text begins
        // with the prefix.
        EXPECT_EQ(result.text.rfind(c.ok ? "ok: " : "error: ", 0), 0u) << result.text;
        EXPECT_TRUE(c.check(state));
    }
    ScaleState state;
    EXPECT_TRUE(ApplyCommand("quit", *FindSimModel(0), state).quit);
    // Blanks around a command are ignored, and "q" is short for "quit".
    EXPECT_TRUE(ApplyCommand("  q  ", *FindSimModel(9), state).quit);
}

TEST(SimRequestScalesTest, DecodersReadBackWhatTheSimulatorSends) {
    // Net 12.345 and tare 0.25 make the gross 12.595, the number to look for in each decoder's
    // texts below.
    ScaleState withTare = State(12.345, 0.25, 3);
    ScaleState negative = State(-1.5, 0, 3);
    ScaleState moving = withTare;
    moving.motion = true;
    ScaleState heavy = State(123456, 0, 0);
    ScaleState over = State(100, 0, 3);  // 100.000 needs seven characters
    struct Case {
        const char* what;
        ScaleState state;
        int tavroP;                      // ParseTAVROP result
        // ParseTAVROP gives bare digits without a separator, so 12.595 is "00012595" here, while
        // ParseKV reads "0012,595" from the same answer.
        std::vector<std::string> tavro;  // its gross, tare, net
        int kv;                          // ParseKV result
        std::vector<std::string> kvTexts;
    };
    const std::vector<Case> cases = {
        {"net and tare",
         withTare,
         2,
         {"00012595", "00000250", "00012345"},
         2,
         {"0012,595", "0000,250", "0012,345"}},
        {"negative, no tare",
         negative,
         2,
         {"-0001500", "00000000", "-0001500"},
         2,
         {"-001,500", "0000,000", "-001,500"}},
        {"in motion", moving, 1, {"", "", ""}, 1, {"", "", ""}},
        {"no decimals",
         heavy,
         2,
         {"00123456", "00000000", "00123456"},
         2,
         {"00123456", "00000000", "00123456"}},
        {"out of range", over, 3, {"", "", ""}, 0, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One answer serves both decoders, so a change to NetTareAnswer has to suit the two of
        // them.
        const std::string answer = NetTareAnswer(c.state);
        char gross[9] = {}, tare[9] = {}, net[9] = {}, unit[3] = {};
        EXPECT_EQ(
            ParseTAVROP(answer.data(), static_cast<int>(answer.size()) - 1, gross, tare, net, unit),
            c.tavroP);
        EXPECT_EQ((std::vector<std::string>{gross, tare, net}), c.tavro);
        if (c.kv == 2) {
            char g[9] = {}, t[9] = {}, n[9] = {}, u[3] = {};
            EXPECT_EQ(ParseKV(answer.data(), g, t, n, u, ""), 2);
            EXPECT_EQ((std::vector<std::string>{g, t, n}), c.kvTexts);
        }
    }

    const std::string line = QmcLine(withTare);
    char gross[9] = {}, tare[9] = {}, net[9] = {}, unit[3] = {};
    EXPECT_EQ(ParseQMC(line.data(), line.size(), gross, tare, net, unit), 2);
    EXPECT_EQ((std::vector<std::string>{gross, tare, net, unit}),
              (std::vector<std::string>{"0012,595", "0000,250", "0012,345", "kg"}));
    // A piece count takes the place of the weight: the net becomes 150 with the unit "PC", and
    // gross and tare are zeros although the state still holds a weight and a tare. The buffers
    // still hold the texts of the previous line, so this also shows that each is written again.
    ScaleState counting = withTare;
    counting.pieceCount = 150;
    const std::string pieces = QmcLine(counting);
    EXPECT_EQ(ParseQMC(pieces.data(), pieces.size(), gross, tare, net, unit), 2);
    EXPECT_EQ((std::vector<std::string>{gross, tare, net, unit}),
              (std::vector<std::string>{"00000000", "00000000", "00000150", "PC"}));

    // The average weight of a piece is net over count: 1.25 / 125 = 0.01, read back as "0,010000".
    ScaleState zq = State(1.25, 0.1, 3);
    zq.pieceCount = 125;
    zq.productCode = 42;
    zq.manufactureDate = "311226";
    zq.expiryDate = "300627";
    const std::string frame = ZqAnswer(zq);
    char count[6] = {}, code[7] = {}, average[9] = {}, made[7] = {}, expires[7] = {};
    EXPECT_EQ(
        ParseZQ(frame.data(), frame.size(), gross, tare, net, count, code, average, made, expires),
        2);
    EXPECT_EQ((std::vector<std::string>{gross, tare, net, count, code, average, made, expires}),
              (std::vector<std::string>{"0001,350", "0000,100", "0001,250", "00125", "000042",
                                        "0,010000", "311226", "300627"}));
    // In motion only the result is checked; the buffers still hold the texts of the stable frame.
    zq.motion = true;
    const std::string moving13 = ZqAnswer(zq);
    EXPECT_EQ(ParseZQ(moving13.data(), moving13.size(), gross, tare, net, count, code, average,
                      made, expires),
              1);
}

TEST(SimRequestScalesTest, EachScaleAnswersItsOwnRequestEvenInPieces) {
    struct Case {
        // Model 5 answers each ENQ by itself. Models 6 and 8 want ENQ and then ETX, and model 13
        // wants ENQ and then 0xFF, so ENQ with ETX gets nothing from it. After a repeated ENQ the
        // pair can still be completed, and a last ENQ on its own stays unanswered.
        int32_t model;
        std::vector<std::string> arrivals;
        std::size_t answers;
    };
    const std::vector<Case> cases = {
        {5, {"\x05", "\x05"}, 2},
        {6, {"\x05", "\x03"}, 1},
        {8, {"zz\x05\x03\x05"}, 1},
        {6, {"\x05\x05\x03"}, 1},
        {13, {"\x05", "\xFF", "\x05\xFF"}, 2},
        {13, {"\x05\x03"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // One protocol sees all arrivals of a case, so the first half of a request must survive
        // until the next call.
        std::unique_ptr<Protocol> protocol = FindSimModel(c.model)->MakeProtocol();
        ScaleState state = State(1, 0, 2);
        std::size_t answers = 0;
        for (const std::string& bytes : c.arrivals) {
            const std::string reply = protocol->Receive(bytes, state).bytes;
            // Answers are counted by their STX, which each one carries once.
            answers += static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '\x02'));
        }
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(SimCommandTest, CountingIndicatorsTakePiecesAndDates) {
    ScaleState state = State(1, 0, 2);
    const SimModel& zq = *FindSimModel(13);
    EXPECT_TRUE(ApplyCommand("count 125", zq, state).ok);
    EXPECT_TRUE(ApplyCommand("mfg 311226", zq, state).ok);
    EXPECT_TRUE(ApplyCommand("exp 300627", zq, state).ok);
    EXPECT_EQ(state.pieceCount, 125);
    EXPECT_EQ(state.manufactureDate, "311226");
    EXPECT_EQ(state.expiryDate, "300627");
    // One digit more than the six a count may have, a negative count, a date of four digits and a
    // date with a letter.
    for (const char* bad : {"count 1000000", "count -1", "mfg 3112", "exp 30062A"}) {
        EXPECT_FALSE(ApplyCommand(bad, zq, state).ok) << bad;
    }
    // Described after the refused commands, so it also shows that the count and both dates
    // outlived them.
    const std::string described = DescribeState(zq, state);
    EXPECT_NE(described.find("count=125"), std::string::npos) << described;
    EXPECT_NE(described.find("mfg=311226 exp=300627"), std::string::npos) << described;
}

// Models of other makers: what the simulator sends (or answers to the decoder's request)
// read back by the model's own decoder from the catalogue.
TEST(SimMakerFramesTest, DecodersReadBackWhatTheSimulatorSends) {
    struct Case {
        const char* what;
        int32_t model;
        ScaleState state;
        int result;
        // What a model leaves out depends on the model. Model 1 shows one weight only: without a
        // tare the gross, 12.5, and with a tare of 1 the net, -3.25, the other texts being zeros.
        // At full scale it gives 9999,99, while model 16 has one digit less and gives 999,99.
        const char* gross;
        const char* tare;
        const char* net;
    };
    const auto moving = [](ScaleState state) {
        state.motion = true;
        return state;
    };
    const auto over = [](ScaleState state) {
        state.overRange = true;
        return state;
    };
    const std::vector<Case> cases = {
        {"IQPLUS 810 gross", 1, State(12.5, 0, 1), 2, "000012,5", "00000000", "00000000"},
        {"IQPLUS 810 net", 1, moving(State(-3.25, 1, 2)), 1, "00000000", "00000000", "-0003,25"},
        {"IQPLUS 810 out of range", 1, State(100000, 0, 2), 3, "09999,99", "00000000", "00000000"},
        {"SR2000", 12, State(12.5, 0, 2), 2, "00012.50", "    0.00", "00012,50"},
        {"SR2000 unstable", 12, moving(State(-0.75, 0, 2)), 1, "-0000.75", "    0.00", "-0000,75"},
        {"SR2000 overload is no reading", 12, over(State(1, 0, 2)), 0, "", "", ""},
        {"Micheletti thousandths", 14, State(1.234, 0.1, 3), 2, "0001.334", "0000.100", "0001.234"},
        {"Micheletti whole", 15, moving(State(-1234, 100, 0)), 1, "-0001134", "00000100",
         "-0001234"},
        {"Alfa 3102C", 16, State(12.34, 1, 2), 2, "00013,34", "00001,00", "00012,34"},
        {"Alfa 3102C negative", 16, moving(State(-12.34, 1, 2)), 1, "-0011,34", "00001,00",
         "-0012,34"},
        {"Alfa 3102C out of range", 16, State(1000, 0, 2), 3, "00999,99", "00000,00", "00999,99"},
        {"Flexar LR-22", 19, State(-12.5, 0, 2), 2, "-0012,50", "", "-0012,50"},
        {"Alfa 3101C net", 20, State(1234, 100, 0), 2, "001334", "00100", "001234 "},
        {"Alfa 3101C in motion", 20, moving(State(-500, 0, 0)), 1, "-00500 ", "00000", "-00500 "},
        {"Alfa 3101C out of range", 20, over(State(5, 0, 0)), 3, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SimModel* row = FindSimModel(c.model);
        ASSERT_NE(row, nullptr);
        // Protocol and state are shared pointers because the write hook below keeps copies of
        // them, and the link can then call it without depending on these local variables.
        const std::shared_ptr<Protocol> protocol = row->MakeProtocol();
        auto state = std::make_shared<ScaleState>(c.state);
        testing::FakeClock clock;
        testing::ScriptedChannel channel(&clock);
        if (row->continuous) {
            // A continuous model sends unasked, so its frames can be queued before the decoder
            // reads.
            channel.link->QueueRead(protocol->Tick(*state) + protocol->Tick(*state));
        } else {
            // The simulator answers what the decoder really writes, so a decoder sending a request
            // the model does not know would get no answer and the case would fail.
            channel.link->OnWrite(
                [protocol, state](const std::string& bytes, testing::FakeLink& link) {
                    link.QueueRead(protocol->Receive(bytes, *state).bytes);
                });
        }
        ReadingTexts texts{};
        EXPECT_EQ(ReadModelSlot(channel.line, c.model, texts), c.result);
        // Thousandths are written with the user's separator.
        const auto expected = [&c](std::string text) {
            // Only the texts of model 14 follow the separator setting. Those of the other models
            // are compared as written, which for the SR2000 means a point in the gross and a comma
            // in the net.
            if (c.model == 14) std::replace(text.begin(), text.end(), '.', DecimalSeparator());
            return text;
        };
        EXPECT_EQ(texts.gross, expected(c.gross));
        EXPECT_EQ(texts.tare, expected(c.tare));
        EXPECT_EQ(texts.net, expected(c.net));
    }
}

}  // namespace
}  // namespace dalvex::sim
