// The QMR/QMV decoder (models 10 and 11): parse table and reads over a scripted link.
#include "decoders/qmr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/handle_table.h"
#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::ScriptedChannel;
using testing::TimedLine;

const std::string kStx = "\x02";
// Four attempts of 10 seconds, each with the one-byte read under way when they end.
constexpr int64_t kCallBoundMs = 4 * (10000 + 300 + 1);
const std::string kEtx = "\x03";

// Five texts of three different sizes, each in a buffer with guards that reveal a write past its
// end. All() gives them as gross, tare, net, count, code, and the expected lists of every test
// here must keep that order.
struct QmrTexts {
    GuardedText gross{kWeightTextSize}, tare{kWeightTextSize}, net{kWeightTextSize},
        count{kCountTextSize}, code{kCodeTextSize};
    void SetPrevious() {
        gross.Set("00005,00");
        tare.Set("00001,00");
        net.Set("00004,00");
        count.Set("00007");
        code.Set("000042");
    }
    std::vector<std::string> All() const {
        return {gross.Text(), tare.Text(), net.Text(), count.Text(), code.Text()};
    }
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               count.GuardsIntact() && code.GuardsIntact();
    }
};

// What ParseQMR writes whenever it has no weight to give: for motion, out of range and refused
// frames alike. ReadQMRSlot ends a failed call with empty texts instead, so the two must not be
// mixed up.
const std::vector<std::string> kZeros = {"00000000", "00000000", "00000000", "00000", "000000"};
// Has to stay equal to the values in SetPrevious(), since the motion test compares against it.
const std::vector<std::string> kPrevious = {"00005,00", "00001,00", "00004,00", "00007", "000042"};

// The length decides which fields a frame has. Counting STX and ETX, 10 bytes hold a net, 15 a
// piece count and net, 17 net and tare, 23 also a product code, and 28 all four. The letter after
// STX is the status: 'P' and 'C' are decoded, 'I' gives 1, 'S' gives 3 and another letter 0.
TEST(ParseQMR, EachFrameLengthAndItsFailures) {
    struct Case {
        const char* what;
        std::string frame;
        int result;
        std::vector<std::string> texts;  // gross, tare, net, count, code
    };
    // The gross is net plus tare: 1,50 + 0,25 = 1,75, and -1,50 + 0,25 = -1,25. The sum is made on
    // digits of equal scale, so a tare with its ',' in another place, or with none, is refused.
    // 999999 + 999999 = 1999998 has seven digits and still fits the eight characters.
    const std::vector<Case> cases = {
        {"net only: tare takes the net's decimals",
         kStx + "P 0012,5" + kEtx,
         2,
         {"000012,5", "000000,0", "000012,5", "00000", "000000"}},
        {"piece count and net",
         kStx + "C-0012 001,50" + kEtx,
         2,
         {"00001,50", "00000,00", "00001,50", "-0012", "000000"}},
        {"net and tare",
         kStx + "P 001,50 000,25" + kEtx,
         2,
         {"00001,75", "00000,25", "00001,50", "00000", "000000"}},
        {"negative net",
         kStx + "P-001,50 000,25" + kEtx,
         2,
         {"-0001,25", "00000,25", "-0001,50", "00000", "000000"}},
        {"product code, '.' as separator",
         kStx + "P 01.500 00.250 12345" + kEtx,
         2,
         {"0001,750", "0000,250", "0001,500", "00000", "012345"}},
        {"all four",
         kStx + "C 0150 01,500 00,250 00042" + kEtx,
         2,
         {"0001,750", "0000,250", "0001,500", "00150", "000042"}},
        {"integers",
         kStx + "P 000150 000025" + kEtx,
         2,
         {"00000175", "00000025", "00000150", "00000", "000000"}},
        {"the largest values: a seven-digit gross",
         kStx + "P 999999 999999" + kEtx,
         2,
         {"01999998", "00999999", "00999999", "00000", "000000"}},
        {"in motion", kStx + "I 001,50" + kEtx, 1, kZeros},
        {"out of range", kStx + "S 001,50" + kEtx, 3, kZeros},
        {"unknown status", kStx + "X 001,50" + kEtx, 0, kZeros},
        {"twelve bytes", kStx + "P 001,50 00" + kEtx, 0, kZeros},
        {"a letter in the net", kStx + "P 001,5x" + kEtx, 0, kZeros},
        {"tare's ',' elsewhere than the net's", kStx + "P 001,50 0002,5" + kEtx, 0, kZeros},
        {"a tare digit where the net has its ','", kStx + "P 001,50 000250" + kEtx, 0, kZeros},
        {"no ETX", kStx + "P 001,50", 0, kZeros},
        // Piece count and product code are digits only: a letter would read as a number.
        {"blanks in the code read as '0'",
         kStx + "P 01.500 00.250  1 45" + kEtx,
         2,
         {"0001,750", "0000,250", "0001,500", "00000", "001045"}},
        {"an exponent in the code", kStx + "P 01.500 00.250 01E05" + kEtx, 0, kZeros},
        {"a ',' in the code", kStx + "P 01.500 00.250 012,5" + kEtx, 0, kZeros},
        {"a letter in the piece count", kStx + "C 1E03 01,500 00,250 00042" + kEtx, 0, kZeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New texts for each case, with no previous values, so the zeros expected of a refused
        // frame must have been written by the parser.
        QmrTexts t;
        EXPECT_EQ(ParseQMR(c.frame.data(), c.frame.size(), t.gross.data(), t.tare.data(),
                           t.net.data(), t.count.data(), t.code.data()),
                  c.result);
        EXPECT_EQ(t.All(), c.texts);
        EXPECT_TRUE(t.GuardsIntact());
    }
}

class ReadQMRTest : public ::testing::Test {
  protected:
    // The channel is a parameter because some tests use several in turn, while the clock and the
    // texts stay the same throughout a test.
    int Read(ScriptedChannel& channel) {
        return ReadQMRSlot(channel.line, t_.gross.data(), t_.tare.data(), t_.net.data(),
                           t_.count.data(), t_.code.data());
    }

    FakeClock clock_;
    QmrTexts t_;
    const std::string frame_ = kStx + "P 001,50 000,25" + kEtx;
    const std::vector<std::string> decoded_ = {"00001,75", "00000,25", "00001,50", "00000",
                                               "000000"};
};

TEST_F(ReadQMRTest, StartingInTheMiddleOfAFrameReadsTheNextWholeOneInTheSameCall) {
    ScriptedChannel channel(&clock_);
    // The first read holds the last 12 bytes of a frame, which end in ETX but have no STX, then
    // the first 7 bytes of the next. That ETX must not complete anything. The frame decoded is the
    // one split across the two reads.
    channel.link->QueueRead(frame_.substr(5) + frame_.substr(0, 7));
    channel.link->QueueRead(frame_.substr(7) + frame_);
    EXPECT_EQ(Read(channel), 2);
    EXPECT_EQ(t_.All(), decoded_);
    EXPECT_EQ(channel.link->Written(), "");  // the indicator is only listened to
}

TEST_F(ReadQMRTest, AFrameCutShortRestartsAtTheNextStart) {
    ScriptedChannel channel(&clock_);
    // The second STX comes after five bytes of the broken frame. Counting on from the first STX
    // would give 22 bytes, which fits no frame.
    channel.link->QueueRead(kStx + "C 00" + frame_);
    EXPECT_EQ(Read(channel), 2);
    EXPECT_EQ(t_.All(), decoded_);
}

TEST_F(ReadQMRTest, MotionKeepsThePreviousTexts) {
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead(kStx + "I 001,50" + kEtx);
    // ParseQMR gives zeros for this frame, so the read must not pass them on: the old values have
    // to survive in the caller's buffers.
    t_.SetPrevious();
    EXPECT_EQ(Read(channel), 1);
    EXPECT_EQ(t_.All(), kPrevious);
}

TEST_F(ReadQMRTest, AnIndicatorSendingEverySomeSecondsIsRead) {
    // The first frame comes after 9 seconds of silence, or in the last of the four attempts.
    for (const int64_t afterMs : {9000, 35000}) {
        SCOPED_TRACE(afterMs);
        auto line = std::make_shared<TimedLine>(clock_);
        // Arrival times are absolute on a clock that the first case has already moved on, so the
        // delay is added to the time elapsed.
        line->ArriveAt(clock_.ElapsedMs() + afterMs, frame_);
        Channel channel(*line);
        EXPECT_EQ(ReadQMRSlot(channel, t_.gross.data(), t_.tare.data(), t_.net.data(),
                              t_.count.data(), t_.code.data()),
                  2);
        EXPECT_EQ(t_.All(), decoded_);
    }
}

TEST_F(ReadQMRTest, SilenceGarbageAndAFailingLinkEndTheCall) {
    ScriptedChannel silent(&clock_);
    t_.SetPrevious();
    int64_t before = clock_.ElapsedMs();
    EXPECT_EQ(Read(silent), 0);
    EXPECT_GT(clock_.ElapsedMs() - before, 4 * 9000);
    // The bound is 4 × 10301 = 41204 ms. Together with the check above it, this shows that all
    // four attempts are used.
    EXPECT_LE(clock_.ElapsedMs() - before, kCallBoundMs);
    EXPECT_EQ(t_.All(), (std::vector<std::string>{"", "", "", "", ""}));

    // A frame that never ends: 200 bytes at a time, then silence.
    ScriptedChannel babbling(&clock_);
    // A thousand digits after one STX, with no ETX, are far more than any frame holds. The decoder
    // has to give such a start up and still keep to the time of a silent call.
    babbling.link->QueueRead(kStx + std::string(1000, '7'));
    before = clock_.ElapsedMs();
    EXPECT_EQ(Read(babbling), 0);
    EXPECT_LE(clock_.ElapsedMs() - before, kCallBoundMs);

    ScriptedChannel failing(&clock_);
    failing.link->QueueFailure();
    EXPECT_EQ(Read(failing), 0);
    // A single read: the failure ends the call, and the three attempts left are not made.
    EXPECT_EQ(failing.link->ReadCalls(), 1);
}

TEST_F(ReadQMRTest, TheExportRefusesMissingTexts) {
    ScriptedChannel channel(&clock_);
    channel.link->QueueRead(frame_);
    EXPECT_EQ(ReadQMR(&channel.handle, t_.gross.data(), nullptr, t_.net.data(), t_.count.data(),
                      t_.code.data()),
              0);
    // The null tare is found before the line is touched, so the queued frame is still there and
    // the complete call that follows can decode it.
    EXPECT_EQ(channel.link->ReadCalls(), 0);
    EXPECT_EQ(ReadQMR(&channel.handle, t_.gross.data(), t_.tare.data(), t_.net.data(),
                      t_.count.data(), t_.code.data()),
              2);
    EXPECT_EQ(t_.All(), decoded_);
}

}  // namespace
}  // namespace dalvex
