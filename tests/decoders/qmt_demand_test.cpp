// The QMT on-demand (model 4) and counting (model 21) decoders: parse tables and reads over
// a scripted link.
#include "decoders/qmt_demand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/handle_table.h"
#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/qmt_contadora.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::GuardedText;
using testing::ScriptedChannel;
using testing::TimedLine;

// The control characters are strings so that `+` joins them to literals and to one another.
// Keeping them apart from the text also matters because a hex escape takes in the hex digits after
// it: "\x02" followed by "12" in one literal would be read as a single escape.
const std::string kStx = "\x02";
// One request's 2 seconds and the read under way when they end (164 bytes asked).
constexpr int64_t kAnswerBoundMs = 2000 + 300 + 164;
const std::string kEtx = "\x03";
const std::string kEnq = "\x05";

// An 82-byte on-demand answer with its three seven-character fields.
std::string DemandAnswer(const std::string& gross, const std::string& tare,
                         const std::string& net) {
    // STX at 0, filler at 1 to 80 and CR at 81 make the 82 bytes. The filler is no digit, blank or
    // decimal sign, so it cannot pass for part of a weight.
    std::string frame = kStx + std::string(80, '#') + "\r";
    // Seven characters are replaced at each offset, so a field passed here must be seven long. A
    // shorter or longer one would shift the later fields and the CR, and the frame would no longer
    // be 82 bytes.
    frame.replace(39, 7, gross);
    frame.replace(50, 7, tare);
    frame.replace(67, 7, net);
    return frame;
}

// The four caller buffers of the on-demand decoder. Tests either hand them over fresh or call
// SetPrevious first, to tell a text the decoder left alone from one it wrote.
struct DemandTexts {
    GuardedText gross{kWeightTextSize}, tare{kWeightTextSize}, net{kWeightTextSize},
        unit{kUnitTextSize};
    // The unit is "lb" on purpose: the on-demand answers in these tests yield "kg", so a unit that
    // was written differs from one that was kept.
    void SetPrevious() {
        gross.Set("00005,00");
        tare.Set("00001,00");
        net.Set("00004,00");
        unit.Set("lb");
    }
    std::vector<std::string> All() const {
        return {gross.Text(), tare.Text(), net.Text(), unit.Text()};
    }
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
};

// Normalisation gives eight characters from a seven-character field. "0012,50" gets one '0' in
// front, and "   0.5 " turns blanks into zeros and the point into a comma, giving "00000,50". The
// net arrives unsigned: with gross 10,20 and tare 10,50 the whole parts are equal, so the decimals
// decide the sign, and the '-' takes the place of the leading zero in "-0000,30".
TEST(ParseQMTDemand, FieldsSignAndDigitCheck) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        std::vector<std::string> texts;  // gross, tare, net, unit
    };
    const std::vector<Case> cases = {
        {"',' seventh: two '0' and the first six",
         DemandAnswer("012,50,", "000,50,", "012,00,"),
         2,
         {"00012,50", "00000,50", "00012,00", "kg"}},
        {"seven characters",
         DemandAnswer("0012,50", "0000,50", "0012,00"),
         2,
         {"00012,50", "00000,50", "00012,00", "kg"}},
        {"gross below tare: negative net, decimals count",
         DemandAnswer("0010,20", "0010,50", "0000,30"),
         2,
         {"00010,20", "00010,50", "-0000,30", "kg"}},
        {"spaces and points normalised",
         DemandAnswer("  12.50", "   0.5 ", "  12.00"),
         2,
         {"00012,50", "00000,50", "00012,00", "kg"}},
        {"a letter in the net", DemandAnswer("0012,50", "0000,50", "0012,0x"), -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemandTexts t;
        // The parser is given no length, so the caller must hold a whole 82-byte answer before
        // calling it.
        EXPECT_EQ(ParseQMTDemand(c.frame.data(), t.gross.data(), t.tare.data(), t.net.data(),
                                 t.unit.data()),
                  c.result);
        // The texts are compared for accepted answers. After -1 the test makes no promise about
        // their contents, so a caller should not rely on them.
        if (c.result == 2) {
            EXPECT_EQ(t.All(), c.texts);
        }
        EXPECT_TRUE(t.GuardsIntact());
    }
}

class ReadQMTDemandTest : public ::testing::Test {
  protected:
    int Read(char* unit) {
        return ReadQMTDemand(channel_.line, 4, t_.gross.data(), t_.tare.data(), t_.net.data(),
                             unit);
    }
    int Read() { return Read(t_.unit.data()); }

    // The clock must be declared before the channel: members are built in order of declaration,
    // and the channel takes the clock's address.
    FakeClock clock_;
    ScriptedChannel channel_{&clock_};
    DemandTexts t_;
};

// The stray STX is followed by 90 'x', more than the 81 bytes that would complete an answer, so
// the byte where its CR would stand is an 'x'. The search has to move on to the next STX, whose
// answer has 30 bytes in the first read and 52 in the second. The NUL in front must not end the
// search, unlike in the continuous decoder. One ENQ shows that the split causes no second request.
TEST_F(ReadQMTDemandTest, FindsTheAnswerAfterNoiseAndAStrayStartAcrossReads) {
    const std::string answer = DemandAnswer("0012,50", "0000,50", "0012,00");
    // Noise with a NUL and an STX that starts no answer, then the answer in two pieces.
    channel_.link->QueueRead(std::string("\0ab", 3) + kStx + std::string(90, 'x') +
                             answer.substr(0, 30));
    channel_.link->QueueRead(answer.substr(30));
    t_.SetPrevious();
    EXPECT_EQ(Read(), 2);
    EXPECT_EQ(t_.All(), (std::vector<std::string>{"00012,50", "00000,50", "00012,00", "kg"}));
    EXPECT_EQ(channel_.link->Written(), kEnq);
}

// Motion, out of range and silence keep the three weights, yet the unit still changes from "lb" to
// "kg". A caller therefore can't take a fresh unit as a sign of a fresh weight.
TEST_F(ReadQMTDemandTest, ShortAnswersAndSilenceKeepThePreviousValues) {
    struct Case {
        const char* what;
        std::string line;
        int result;
    };
    const Case cases[] = {
        {"in motion", kStx + "I 123" + kEtx, 1},
        {"out of range", kStx + "S" + kEtx, 3},
        {"silence", "", 0},
        {"an ETX before the status is no short answer", kEtx + kStx + "I", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedChannel channel(&clock_);
        if (!c.line.empty()) channel.link->QueueRead(c.line);
        t_.SetPrevious();
        // The clock is shared by the cases, so the time is measured from here. The limit is that
        // of a single request, 2464 ms: silence ends the call, whereas a rejected answer is asked
        // for again.
        const int64_t before = clock_.ElapsedMs();
        EXPECT_EQ(ReadQMTDemand(channel.line, 4, t_.gross.data(), t_.tare.data(), t_.net.data(),
                                t_.unit.data()),
                  c.result);
        EXPECT_EQ(t_.All(), (std::vector<std::string>{"00005,00", "00001,00", "00004,00", "kg"}));
        EXPECT_LE(clock_.ElapsedMs() - before, kAnswerBoundMs);
    }
}

// The bad answer has a valid gross and tare and a letter in the net. After four rejections the
// previous weights are still there, so the good fields of a refused answer must not reach the
// caller's buffers.
TEST_F(ReadQMTDemandTest, ARejectedAnswerIsAskedAgainAtMostFourTimes) {
    const std::string bad = DemandAnswer("0012,50", "0000,50", "0012,0x");
    const std::string good = DemandAnswer("0012,50", "0000,50", "0012,00");
    int requests = 0;
    // The reply is queued from inside the write, so an answer exists only once its request was
    // sent. Requests 1 and 2 get the bad answer and request 3 the good one, hence three ENQ.
    channel_.link->OnWrite(
        [&](const std::string&, FakeLink& link) { link.QueueRead(++requests < 3 ? bad : good); });
    EXPECT_EQ(Read(), 2);
    EXPECT_EQ(channel_.link->Written(), kEnq + kEnq + kEnq);

    ScriptedChannel always(&clock_);
    always.link->OnWrite([&](const std::string&, FakeLink& link) { link.QueueRead(bad); });
    t_.SetPrevious();
    EXPECT_EQ(ReadQMTDemand(always.line, 4, t_.gross.data(), t_.tare.data(), t_.net.data(),
                            t_.unit.data()),
              0);
    EXPECT_EQ(always.link->Written(), kEnq + kEnq + kEnq + kEnq);
    EXPECT_EQ(t_.All(), (std::vector<std::string>{"00005,00", "00001,00", "00004,00", "kg"}));
}

TEST_F(ReadQMTDemandTest, EachRequestWaitsTwoSecondsOfItsOwn) {
    // Every answer comes 0.9 seconds after its request (within the wait however the whole
    // seconds fall): the rejected ones are asked again up to four requests, none cut short by
    // the time the earlier ones took.
    const std::string bad = DemandAnswer("0012,50", "0000,50", "0012,0x");
    const std::string good = DemandAnswer("0012,50", "0000,50", "0012,00");
    // With 3 bad answers the good one arrives at least 3600 ms after the start, beyond a single
    // 2-second wait, so a deadline shared by the requests would fail here. With 4 the limit is
    // reached and no fifth request may follow.
    for (const int badAnswers : {3, 4}) {
        SCOPED_TRACE(badAnswers);
        auto line = std::make_shared<TimedLine>(clock_);
        const int64_t before = clock_.ElapsedMs();
        int requests = 0;
        line->OnWrite([&](const std::string&, TimedLine& l) {
            l.ArriveAt(l.NowMs() + 900, ++requests <= badAnswers ? bad : good);
        });
        Channel channel(*line);
        EXPECT_EQ(ReadQMTDemand(channel, 4, t_.gross.data(), t_.tare.data(), t_.net.data(),
                                t_.unit.data()),
                  badAnswers < 4 ? 2 : 0);
        EXPECT_EQ(requests, badAnswers < 4 ? badAnswers + 1 : 4);
        EXPECT_LE(clock_.ElapsedMs() - before, requests * kAnswerBoundMs);
    }
}

// A failed read differs from silence: it empties the texts, the unit included, and ends the call
// after one read, without another request. The same channel then reads normally, with a null unit
// for both a short and a full answer.
TEST_F(ReadQMTDemandTest, AFailingLinkEndsAtOnceWithEmptyTextsAndANullUnitIsSkipped) {
    channel_.link->QueueFailure();
    t_.SetPrevious();
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(t_.All(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(channel_.link->ReadCalls(), 1);

    channel_.link->QueueRead(kStx + "I" + kEtx);
    EXPECT_EQ(Read(nullptr), 1);
    channel_.link->QueueRead(DemandAnswer("0012,50", "0000,50", "0012,00"));
    EXPECT_EQ(Read(nullptr), 2);
}

// A counting answer: status, then gross, tare, net, average piece weight and piece count at
// their offsets, ETX after the count.
std::string CountingAnswer(char status, const std::string& gross, const std::string& tare,
                           const std::string& net, const std::string& average,
                           const std::string& count) {
    // STX at 0, the status at 1, blanks at 2 to 65 and ETX at 66. The last field, the count at 60
    // to 65, ends right before the ETX.
    std::string frame = kStx + status + std::string(64, ' ') + kEtx;
    // Pads a field with blanks, then cuts it to its width, so the frame stays 67 bytes and the
    // offsets hold for short input: "0" becomes '0' and seven blanks.
    const auto put = [&](std::size_t at, std::size_t width, const std::string& field) {
        frame.replace(at, width, (field + std::string(width, ' ')).substr(0, width));
    };
    put(2, 8, gross);
    put(13, 8, tare);
    put(30, 8, net);
    put(45, 8, average);
    put(60, 6, count);
    return frame;
}

// The buffers stand in the order of the decoder's parameters, count before average, while the
// frame carries the average before the count. All() and the expected lists follow the parameter
// order.
struct CountingTexts {
    GuardedText gross{kWeightTextSize}, tare{kWeightTextSize}, net{kWeightTextSize},
        count{kCountTextSize}, average{kWeightTextSize};
    void SetPrevious() {
        gross.Set("00005,00");
        tare.Set("00001,00");
        net.Set("00004,00");
        count.Set("00007");
        average.Set("0000,500");
    }
    std::vector<std::string> All() const {
        return {gross.Text(), tare.Text(), net.Text(), count.Text(), average.Text()};
    }
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               count.GuardsIntact() && average.GuardsIntact();
    }
};

// What the parser leaves in the five texts for a result other than 2: eight zeros for a weight and
// five for the count, with no decimal comma.
const std::vector<std::string> kCountingZeros = {"00000000", "00000000", "00000000", "00000",
                                                 "00000000"};

// One bad field refuses the whole answer: "00a00 " as count zeroes the valid weights too. The
// count field is six wide but five characters are used, so "00125x" reads as "00125". Both ' ' and
// 'P' as status give a reading.
TEST(ParseQMTContadora, FieldsStatusesAndRefusals) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        std::vector<std::string> texts;  // gross, tare, net, count, average
    };
    const std::vector<Case> cases = {
        {"a reading",
         CountingAnswer(' ', "0012.500", "0000.500", "0012.000", "0000.012", "01000 "),
         2,
         {"0012,500", "0000,500", "0012,000", "01000", "0000,012"}},
        {"a '-' stays where it was sent",
         CountingAnswer('P', "-001,250", "0000,000", "-001,250", "0000,050", "-0025 "),
         2,
         {"-001,250", "0000,000", "-001,250", "-0025", "0000,050"}},
        {"in motion", CountingAnswer('I', "0012.500", "0", "0", "0", "0"), 1, kCountingZeros},
        {"out of range", kStx + "N" + kEtx, 3, kCountingZeros},
        {"a letter in the piece count",
         CountingAnswer(' ', "0012.500", "0000.500", "0012.000", "0000.012", "00a00 "), 0,
         kCountingZeros},
        {"a letter after the count's five characters is not read",
         CountingAnswer(' ', "0012.500", "0000.500", "0012.000", "0000.012", "00125x"),
         2,
         {"0012,500", "0000,500", "0012,000", "00125", "0000,012"}},
        {"leading blanks of the count are zeros",
         CountingAnswer(' ', "0012.500", "0000.500", "0012.000", "0000.012", "  125 "),
         2,
         {"0012,500", "0000,500", "0012,000", "00125", "0000,012"}},
        {"ended before the piece count", kStx + " 0012.500 kg0000.500" + kEtx, 0, kCountingZeros},
        {"empty", "", 0, kCountingZeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingTexts t;
        // Unlike the on-demand parser this one takes the length, which lets it refuse an empty
        // answer or one of 22 bytes whose count offset, 60, lies past the end.
        EXPECT_EQ(ParseQMTContadora(c.frame.data(), c.frame.size(), t.gross.data(), t.tare.data(),
                                    t.net.data(), t.count.data(), t.average.data()),
                  c.result);
        EXPECT_EQ(t.All(), c.texts);
        EXPECT_TRUE(t.GuardsIntact());
    }
}

class ReadQMTContadoraTest : public ::testing::Test {
  protected:
    int Read(ScriptedChannel& channel) {
        return ReadQMTContadoraSlot(channel.line, t_.gross.data(), t_.tare.data(), t_.net.data(),
                                    t_.count.data(), t_.average.data());
    }

    FakeClock clock_;
    CountingTexts t_;
    // The length is given explicitly because the request ends in a NUL, which the constructor from
    // a plain literal would take as the end of the text.
    const std::string request_ = std::string("\x05\0", 2);
    const std::string reading_ =
        CountingAnswer(' ', "0012.500", "0000.500", "0012.000", "0000.012", "01000 ");
};

// An ETX seen before an STX must not close an answer. The answer itself is cut inside the blanks
// after the net field, 40 bytes in, and joined from two reads on a single request.
TEST_F(ReadQMTContadoraTest, SkipsNoiseAndStrayEndsBeforeTheStartAndJoinsSplitAnswers) {
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead("x" + kEtx + "12" + reading_.substr(0, 40));
    channel.link->QueueRead(reading_.substr(40));
    EXPECT_EQ(Read(channel), 2);
    EXPECT_EQ(t_.All(),
              (std::vector<std::string>{"0012,500", "0000,500", "0012,000", "01000", "0000,012"}));
    EXPECT_EQ(channel.link->Written(), request_);
}

TEST_F(ReadQMTContadoraTest, AnAnswerCutShortRestartsAtTheNextStart) {
    ScriptedChannel channel(&clock_);
    // The first 50 bytes hold no ETX. If the second STX did not restart the answer, offset 60
    // would fall on byte 10 of the second copy, which is blank, and the count would not be
    // "01000".
    channel.link->QueueRead(reading_.substr(0, 50) + reading_);
    EXPECT_EQ(Read(channel), 2);
    EXPECT_EQ(t_.count.Text(), "01000");
}

// The parser yields zeros for motion as well, so the reader must hold those back and pass on just
// the result 1. For out of range the zeros do reach the caller.
TEST_F(ReadQMTContadoraTest, MotionKeepsThePreviousTextsAndOutOfRangeZeroesThem) {
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead(CountingAnswer('I', "0", "0", "0", "0", "0"));
    t_.SetPrevious();
    EXPECT_EQ(Read(channel), 1);
    EXPECT_EQ(t_.All(),
              (std::vector<std::string>{"00005,00", "00001,00", "00004,00", "00007", "0000,500"}));
    channel.link->QueueRead(kStx + "S" + kEtx);
    EXPECT_EQ(Read(channel), 3);
    EXPECT_EQ(t_.All(), kCountingZeros);
}

TEST_F(ReadQMTContadoraTest, FourRequestsOfTwoSecondsThenAFailingLinkEndsAtOnce) {
    // An attempt: the pause after the request, 2 seconds, and the one-byte read under way.
    constexpr int64_t kAttemptBoundMs = 10 + 2000 + 300 + 1;
    ScriptedChannel silent(&clock_);
    t_.SetPrevious();
    const int64_t before = clock_.ElapsedMs();
    EXPECT_EQ(Read(silent), 0);
    // The limits allow for a wait that is shorter than its nominal 2 seconds: more than 4000 ms in
    // total for four requests, and at most 4 * 2311 = 9244 ms.
    EXPECT_GT(clock_.ElapsedMs() - before, 4 * 1000);
    EXPECT_LE(clock_.ElapsedMs() - before, 4 * kAttemptBoundMs);
    // Every request is ENQ, NUL.
    EXPECT_EQ(silent.link->Written(), request_ + request_ + request_ + request_);
    // Silence empties the texts here, while the on-demand decoder keeps the previous weights. It
    // also means the count checked below must come from the late answer.
    EXPECT_EQ(t_.All(), (std::vector<std::string>{"", "", "", "", ""}));

    // An indicator that answers only the fourth request, late in its wait, is read.
    auto line = std::make_shared<TimedLine>(clock_);
    int requests = 0;
    line->OnWrite([&](const std::string&, TimedLine& l) {
        if (++requests == 4) l.ArriveAt(l.NowMs() + 900, reading_);
    });
    Channel late(*line);
    EXPECT_EQ(ReadQMTContadoraSlot(late, t_.gross.data(), t_.tare.data(), t_.net.data(),
                                   t_.count.data(), t_.average.data()),
              2);
    EXPECT_EQ(t_.count.Text(), "01000");

    ScriptedChannel failing(&clock_);
    failing.link->QueueFailure();
    EXPECT_EQ(Read(failing), 0);
    EXPECT_EQ(failing.link->ReadCalls(), 1);
}

// A null text buffer is refused before the line is touched, so the queued answer is still there
// for the second call. A null handle gives 0 too.
TEST_F(ReadQMTContadoraTest, TheExportRefusesMissingTextsAndReadsWithAllFive) {
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead(reading_);
    EXPECT_EQ(ReadQMTContadora(&channel.handle, t_.gross.data(), t_.tare.data(), t_.net.data(),
                               nullptr, t_.average.data()),
              0);
    EXPECT_EQ(channel.link->ReadCalls(), 0);
    EXPECT_EQ(ReadQMTContadora(&channel.handle, t_.gross.data(), t_.tare.data(), t_.net.data(),
                               t_.count.data(), t_.average.data()),
              2);
    EXPECT_EQ(ReadQMTContadora(nullptr, t_.gross.data(), t_.tare.data(), t_.net.data(),
                               t_.count.data(), t_.average.data()),
              0);
}

}  // namespace
}  // namespace dalvex
