// The printed-line decoder of QMC indicators and the request-answer decoder of KV / Linha W
// indicators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/kv.h"
#include "decoders/model_catalog.h"
#include "decoders/qmc.h"
#include "decoders/weight_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::ScriptedChannel;
using testing::WeightTexts;
using Texts = std::vector<std::string>;  // gross, tare, net, unit

// These are std::string so that `kStx + status + net` joins text. With a plain literal, adding a
// char would move a pointer instead.
const std::string kStx = "\x02";
const std::string kEtx = "\x03";
const Texts kEmpty = {"", "", "", ""};
// Must equal what SetPrevious() without arguments writes, because the motion case of ReadKV
// compares the untouched weights with these values.
const Texts kPrevious = {"0009,999", "0000,111", "0009,888", "lb"};

// A weighing line: gross at 5, tare at 19, net at 33, unit at 42.
std::string WeighingLine(const std::string& gross, const std::string& tare, const std::string& net,
                         const std::string& unit) {
    // The columns hold only when each weight has eight characters: "PESO " takes 5, a weight
    // brings 13, " TARA " 19, the next weight 27, " LIQ. " 33, and the last weight with its space
    // 42. A shorter weight would shift every column after it.
    return "PESO " + gross + " TARA " + tare + " LIQ. " + net + " " + unit + "\r\n";
}

const std::string kWeighing = WeighingLine("0012,500", "0000,250", "0012,250", "kg");
// The count stands at 5, the column where a weighing line has its gross, so the start of the line
// has to decide how the columns are read.
const std::string kPieces = "QTDE 00000150 PCS\r\n";
// The number of weighings stands at 7 and the total weight at 17 to 24. The spaces between them
// are part of the layout.
const std::string kTotals = "TOTAL  0012      0150,000 kg\r\n";

// Each kind of line fills the same four texts differently. A piece count goes to net with unit PC;
// a totals line puts its weight in gross and its number, 12, in net with unit TO. The texts that
// have no value in the line become "00000000", not empty, while a refused line leaves all four
// empty.
TEST(ParseQMC, TakesTheColumnsOfEachKindOfLine) {
    struct Case {
        const char* name;
        std::string line;
        int result;
        Texts texts;
    };
    // The cuts fall just inside a column. 43 bytes keep the 'k' at 42 but not the 'g', and 24
    // bytes of the totals line lose the last digit of its weight. The burst from byte 7 starts
    // within the gross, so it has no opening word to recognise.
    const Case cases[] = {
        {"weighing line", kWeighing, 2, {"0012,500", "0000,250", "0012,250", "kg"}},
        {"weighing line, printed with spaces and points",
         WeighingLine("   12.50", "    0.25", "   12.25", "lb"),
         2,
         {"00012,50", "00000,25", "00012,25", "lb"}},
        {"piece-count line", kPieces, 2, {"00000000", "00000000", "00000150", "PC"}},
        {"totals line", kTotals, 2, {"0150,000", "00000000", "00000012", "TO"}},
        {"burst from the middle of a line", kWeighing.substr(7), 0, kEmpty},
        {"letter in a weight column", WeighingLine("0012,500", "0000,2x0", "0012,250", "kg"), 0,
         kEmpty},
        // The columns must have arrived: a line cut short is not read beyond its end.
        {"weighing line cut before its unit", kWeighing.substr(0, 43), 0, kEmpty},
        {"totals line cut in its weight", kTotals.substr(0, 24), 0, kEmpty},
        {"nothing", "", 0, kEmpty},
    };
    for (const Case& c : cases) {
        WeightTexts t;
        // Old values first, so the refused lines prove that the parser clears the texts, the unit
        // included.
        t.SetPrevious();
        EXPECT_EQ(ParseQMC(c.line.data(), c.line.size(), t.gross.data(), t.tare.data(),
                           t.net.data(), t.unit.data()),
                  c.result)
            << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
    }
}

// The clock is declared before the channel because members are built in that order and the channel
// takes its address. Each test gets a new fixture, so nothing queued or elapsed carries over.
class ReadQMCTest : public ::testing::Test {
  protected:
    FakeClock clock_;
    ScriptedChannel channel_{&clock_};
    WeightTexts texts_;

    // Only the unit is a parameter, since it is the one text a caller may leave out by passing
    // null.
    int Read(char* unit) {
        return ReadQMC(channel_.line, 7, texts_.gross.data(), texts_.tare.data(), texts_.net.data(),
                       unit);
    }
};

TEST_F(ReadQMCTest, GathersABurstOverSeveralReadsAndSendsNothing) {
    // The first cut, at 20, falls one character into the tare column, so neither of the first two
    // reads can be decoded alone.
    channel_.link->QueueRead(kWeighing.substr(0, 20));
    channel_.link->QueueRead(kWeighing.substr(20, 20));
    // The piece-count line arrives in the same read as the end of the weighing line. The result
    // must still come from the weighing line, which came first.
    channel_.link->QueueRead(kWeighing.substr(40) + kPieces);
    EXPECT_EQ(Read(texts_.unit.data()), 2);
    EXPECT_EQ(texts_.All(), (Texts{"0012,500", "0000,250", "0012,250", "kg"}));
    EXPECT_EQ(channel_.link->Written(), "");
}

TEST_F(ReadQMCTest, ASilentLineGivesNothingAfterOneSecond) {
    texts_.SetPrevious();
    EXPECT_EQ(Read(texts_.unit.data()), 0);
    EXPECT_EQ(texts_.All(), kEmpty);
    // The range is 650 to 1350 ms of the fake clock, so the test does not fix at which point
    // within a read the call gives up.
    EXPECT_GE(clock_.ElapsedMs(), 1000 - 350);
    EXPECT_LE(clock_.ElapsedMs(), 1000 + 350);
}

TEST_F(ReadQMCTest, AFailedReadEndsTheCallWithEmptyTexts) {
    channel_.link->QueueRead(kWeighing.substr(0, 20));
    channel_.link->QueueFailure();
    channel_.link->QueueRead(kWeighing.substr(20));
    texts_.SetPrevious();
    EXPECT_EQ(Read(texts_.unit.data()), 0);
    EXPECT_EQ(texts_.All(), kEmpty);
    // The third queued read would have completed the line. Two calls show that it was not fetched
    // after the failure, and the 20 bytes already held are not decoded.
    EXPECT_EQ(channel_.link->ReadCalls(), 2);
}

TEST_F(ReadQMCTest, ANullUnitIsSkipped) {
    texts_.SetPrevious();
    channel_.link->QueueRead(kWeighing);
    EXPECT_EQ(Read(nullptr), 2);
    // "lb" is the old value: the line says kg, but with a null unit the caller's buffer is not
    // reached.
    EXPECT_EQ(texts_.All(), (Texts{"0012,500", "0000,250", "0012,250", "lb"}));
}

// KV / Linha W answers: the long frame carries the tare, the short one does not.
std::string LongAnswer(char status, const std::string& net, const std::string& tare) {
    // Net and tare must have six characters each. STX is at 0, the status at 1, the net at 2 to 7,
    // a space at 8, the tare at 9 to 14 and ETX at 15.
    return kStx + status + net + " " + tare + kEtx;
}
// Nine bytes, with ETX at 8 where the long frame has its space. That byte is what tells the two
// kinds apart.
std::string ShortAnswer(char status, const std::string& net) { return kStx + status + net + kEtx; }

// The gross is net plus tare: 1,500 + 0,250 = 1,750, and with status '-' the net is negative,
// -0,500 + 0,250 = -0,250. A short frame takes the tare from the previousTare argument; when that
// is empty or no weight, as "12ab", the tare is zero with the net's decimals. Where the fields
// differ in decimals the larger number is used, so "1.5" with "0.25" gives a net of "00001,50".
TEST(ParseKV, ComputesTheGrossAndCarriesThePreviousTare) {
    struct Case {
        const char* name;
        std::string frame;
        const char* previousTare;
        int result;
        Texts texts;
    };
    const Case cases[] = {
        {"long frame",
         LongAnswer(' ', "01.500", "00.250"),
         "",
         2,
         {"0001,750", "0000,250", "0001,500", "kg"}},
        {"short frame after a long one",
         ShortAnswer('-', "00.500"),
         "0000,250",
         2,
         {"-000,250", "0000,250", "-000,500", "kg"}},
        {"short frame as the first reading",
         ShortAnswer(' ', "01.500"),
         "",
         2,
         {"0001,500", "0000,000", "0001,500", "kg"}},
        {"short frame, previous tare not a weight",
         ShortAnswer(' ', "001500"),
         "12ab",
         2,
         {"00001500", "00000000", "00001500", "kg"}},
        {"fields padded with spaces",
         LongAnswer(' ', "  1.5 ", "  0.25"),
         "",
         2,
         {"00001,75", "00000,25", "00001,50", "kg"}},
        {"letter in the net", LongAnswer(' ', "01.5x0", "00.250"), "", -1, {"", "", "", ""}},
        {"letter in the tare", LongAnswer(' ', "01.500", "00.2x0"), "", -1, {"", "", "", ""}},
        // 999999 + 99999999 needs nine characters: the gross is left out, the rest stands.
        {"gross too long",
         ShortAnswer(' ', "999999"),
         "99999999",
         2,
         {"", "99999999", "00999999", "kg"}},
    };
    for (const Case& c : cases) {
        WeightTexts t;
        EXPECT_EQ(ParseKV(c.frame.data(), t.gross.data(), t.tare.data(), t.net.data(),
                          t.unit.data(), c.previousTare),
                  c.result)
            << c.name;
        // On -1 only the bounds of the texts are checked. The empty texts in those two rows are
        // not compared, so what a rejected frame leaves behind is not fixed here.
        if (c.result == 2) {
            EXPECT_EQ(t.All(), c.texts) << c.name;
        }
        EXPECT_TRUE(t.Sound()) << c.name;
    }
}

// The clock belongs to the fixture and runs on through all calls of a test, so a duration has to
// be taken as a difference.
class ReadKVTest : public ::testing::Test {
  protected:
    FakeClock clock_;

    // One call over a line that delivers `chunks`, one per read, to texts that hold a
    // previous reading.
    int Read(const std::vector<std::string>& chunks, WeightTexts& t, std::string* written) {
        // A new channel for each call, so no unread bytes and no state of the link can carry a
        // tare from one call to the next.
        ScriptedChannel channel(&clock_);
        for (const std::string& chunk : chunks) channel.link->QueueRead(chunk);
        const int result =
            ReadKV(channel.line, 6, t.gross.data(), t.tare.data(), t.net.data(), t.unit.data());
        if (written != nullptr) *written = channel.link->Written();
        return result;
    }
};

TEST_F(ReadKVTest, FindsTheAnswerAmongTheBytesReceived) {
    const std::string answer = LongAnswer(' ', "01.500", "00.250");
    const Texts decoded = {"0001,750", "0000,250", "0001,500", "kg"};
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int result;
        Texts texts;
    };
    // After the stray STX the byte at 8 is 'z', neither a space nor ETX, so the search must go on
    // to the next STX instead of waiting there. The split at 9 leaves the space as the last byte
    // received. In motion the three weights stay but the unit is still set to "kg", whereas 'S'
    // and 'N' clear everything.
    const Case cases[] = {
        {"one read", {answer}, 2, decoded},
        {"noise and a stray STX first", {"\x7f\x02zzzzzzzzzzzzzzzz" + answer}, 2, decoded},
        // The space at 8 marks a long frame before its tare has arrived: it is waited for.
        {"long frame split after its separator",
         {answer.substr(0, 9), answer.substr(9)},
         2,
         decoded},
        {"split after the STX", {kStx, answer.substr(1)}, 2, decoded},
        {"in motion",
         {ShortAnswer('I', "01.500")},
         1,
         {kPrevious[0], kPrevious[1], kPrevious[2], "kg"}},
        {"overload", {ShortAnswer('S', "01.500")}, 3, kEmpty},
        {"underload", {ShortAnswer('N', "01.500")}, 3, kEmpty},
        {"four rejected answers",
         {ShortAnswer(' ', "0x.500"), ShortAnswer(' ', "0x.500"), ShortAnswer(' ', "0x.500"),
          ShortAnswer(' ', "0x.500")},
         0,
         kEmpty},
    };
    for (const Case& c : cases) {
        WeightTexts t;
        t.SetPrevious();
        std::string written;
        EXPECT_EQ(Read(c.chunks, t, &written), c.result) << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
        // Each request is two bytes. Only the row of rejected answers uses all four requests,
        // eight bytes; motion, overload and underload are final and are not asked for again.
        const std::size_t requests = c.result == 0 ? 4 : 1;
        EXPECT_EQ(written.size(), 2 * requests) << c.name;
        EXPECT_EQ(written.substr(0, 2), "\x05\x03") << c.name;
    }
}

TEST_F(ReadKVTest, ARejectedAnswerIsAskedForAgain) {
    WeightTexts t;
    std::string written;
    // The rejected frame must be dropped before the second answer is searched, or its STX would be
    // found again. The texts start empty, so the short frame gets a zero tare.
    EXPECT_EQ(Read({ShortAnswer(' ', "0x.500"), ShortAnswer(' ', "01.500")}, t, &written), 2);
    EXPECT_EQ(written, "\x05\x03\x05\x03");
    EXPECT_EQ(t.All(), (Texts{"0001,500", "0000,000", "0001,500", "kg"}));
}

// The calls are interleaved on purpose. With one tare kept for all callers, the first short frame
// would use the 0,700 read last and give 1,700; with the tare taken from each caller's own texts
// it gives 1,000 + 0,250 = 1,250.
TEST_F(ReadKVTest, EachCallerCarriesItsOwnTare) {
    WeightTexts first;
    WeightTexts second;
    EXPECT_EQ(Read({LongAnswer(' ', "01.500", "00.250")}, first, nullptr), 2);
    EXPECT_EQ(Read({LongAnswer(' ', "02.000", "00.700")}, second, nullptr), 2);
    EXPECT_EQ(Read({ShortAnswer(' ', "01.000")}, first, nullptr), 2);
    EXPECT_EQ(first.All(), (Texts{"0001,250", "0000,250", "0001,000", "kg"}));
    EXPECT_EQ(Read({ShortAnswer(' ', "01.000")}, second, nullptr), 2);
    EXPECT_EQ(second.All(), (Texts{"0001,700", "0000,700", "0001,000", "kg"}));
}

TEST_F(ReadKVTest, SilenceAndFailuresEndWithEmptyTexts) {
    // Silence: one request, given up after 5 seconds.
    WeightTexts t;
    t.SetPrevious();
    std::string written;
    const int64_t before = clock_.ElapsedMs();
    EXPECT_EQ(Read({}, t, &written), 0);
    EXPECT_GE(clock_.ElapsedMs() - before, 4000);
    EXPECT_LE(clock_.ElapsedMs() - before, 5000 + 500);
    // Silence is not asked again, unlike a rejected answer: one request covers the whole wait.
    EXPECT_EQ(written, "\x05\x03");
    EXPECT_EQ(t.All(), kEmpty);

    // A failing link ends the call at once.
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead(kStx + " 01");
    channel.link->QueueFailure();
    // The silent call cleared the texts, so old values are put back to show that this failure
    // clears the weights too.
    t.SetPrevious();
    EXPECT_EQ(ReadKV(channel.line, 8, t.gross.data(), t.tare.data(), t.net.data(), nullptr), 0);
    EXPECT_EQ(t.All(), (Texts{"", "", "", "lb"}));  // a null unit is left alone
    EXPECT_EQ(channel.link->ReadCalls(), 2);

    // Endless noise with no frame in it still ends at the time limit.
    ScriptedChannel noisy(&clock_);
    // Each read is 151 bytes, 6040 in all, and ends with an STX. That last byte may open a frame,
    // so it has to be kept until the next bytes rule it out.
    for (int i = 0; i < 40; ++i) noisy.link->QueueRead(std::string(150, 'z') + kStx);
    EXPECT_EQ(ReadKV(noisy.line, 6, t.gross.data(), t.tare.data(), t.net.data(), nullptr), 0);
}

TEST(ReadScale, ANullUnitIsSkippedByTheModelsThatFillOne) {
    // Models 5 to 8 through the export, each answering with its format's first sample.
    FakeClock clock;
    // The models share one clock but each has its own channel. The catalogue entry is used without
    // a null check, so each of these numbers must be in it.
    for (int32_t model : {5, 6, 7, 8}) {
        SCOPED_TRACE(FindModel(model)->name);
        ScriptedChannel channel(&clock);
        // The sample is queued before the call, so it is there for a model that only listens as
        // well as for one that sends a request first.
        channel.link->QueueRead(std::string(FindModel(model)->format->samples[0]));
        WeightTexts t;
        EXPECT_EQ(::ReadScale(&channel.handle, model, t.gross.data(), t.tare.data(), t.net.data(),
                              nullptr),
                  2);
        // The samples differ by format, so only a filled net is required, not a given value.
        EXPECT_FALSE(t.net.Text().empty());
    }
}

}  // namespace
}  // namespace dalvex
