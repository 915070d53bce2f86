// The TAVRO P decoder: its answers, and the search for the speed the scale answers at.
#include "decoders/tavro_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "acquisition/channel.h"
#include "decoders/weight_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ScriptedChannel;
using testing::WeightTexts;
using Texts = std::vector<std::string>;  // gross, tare, net, unit

// Both are strings, not chars, because kStx + " 12.345" with a char on the left would be pointer
// arithmetic instead of joining.
const std::string kStx = "\x02";
const std::string kEtx = "\x03";
// Each text differs from the ones the cases decode, and the weights carry a comma that this
// decoder's whole-unit texts do not have, so a text left alone cannot pass for a newly written
// one.
const Texts kPrevious = {"0009,999", "0000,111", "0009,888", "lb"};

// The result tells the outcomes apart: 2 for a decoded weight, 1 in motion, 3 for overload or
// underload, -1 for a frame that is refused.
TEST(ParseTAVROP, DecodesEachFormIntoWholeUnits) {
    struct Case {
        const char* name;
        std::string frame;  // STX ... ETX
        int result;
        // An empty list means the texts are not compared; an empty string inside a list means that
        // text must keep its previous value.
        Texts texts;
    };
    // The point is dropped and the digits are padded to eight places: " 12.345 00.250" gives net
    // 12345 and tare 250, and the gross is their sum, 12595. A negative net adds the same way,
    // -1500 + 250 = -1250, with the minus in the first of the eight places. A sum of zero is
    // written without a minus. Without a tare field the tare is zero and the gross equals the net.
    const Case cases[] = {
        {"net only", kStx + " 12.345" + kEtx, 2, {"00012345", "00000000", "00012345", "kg"}},
        {"net and tare",
         kStx + " 12.345 00.250" + kEtx,
         2,
         {"00012595", "00000250", "00012345", "kg"}},
        {"negative net", kStx + "-01.500" + kEtx, 2, {"-0001500", "00000000", "-0001500", "kg"}},
        {"negative net and tare",
         kStx + "-01.500 00.250" + kEtx,
         2,
         {"-0001250", "00000250", "-0001500", "kg"}},
        {"net and tare summing to zero",
         kStx + "-00.250 00.250" + kEtx,
         2,
         {"00000000", "00000250", "-0000250", "kg"}},
        {"short", kStx + "01234" + kEtx, 2, {"00001234", "", "", "kg"}},
        {"short negative", kStx + "-0123" + kEtx, 2, {"-0000123", "", "", "kg"}},
        // A field without a point keeps all six digits.
        {"net without a point",
         kStx + " 123456" + kEtx,
         2,
         {"00123456", "00000000", "00123456", "kg"}},
        {"net and tare without a point",
         kStx + " 123456 000100" + kEtx,
         2,
         {"00123556", "00000100", "00123456", "kg"}},
        {"in motion", kStx + "I12.345" + kEtx, 1, {kPrevious[0], kPrevious[1], kPrevious[2], "kg"}},
        {"overload", kStx + "S12.345" + kEtx, 3, {kPrevious[0], kPrevious[1], kPrevious[2], "kg"}},
        {"underload", kStx + "N12.345" + kEtx, 3, {kPrevious[0], kPrevious[1], kPrevious[2], "kg"}},
        {"letter in the net", kStx + " 12.3x5" + kEtx, -1, {}},
        {"letter in the short weight", kStx + "01x34" + kEtx, -1, {}},
        // A frame too short for its form is not read beyond its ETX.
        {"net cut short", kStx + " 12.34" + kEtx, -1, {}},
        {"tare cut short", kStx + " 12.345 00.2" + kEtx, -1, {}},
    };
    for (const Case& c : cases) {
        WeightTexts t;
        t.SetPrevious();
        // The parser takes the index of the ETX, not a length: STX, "01234" and ETX are seven
        // bytes, so etx is 6.
        const int etx = static_cast<int>(c.frame.size()) - 1;
        EXPECT_EQ(ParseTAVROP(c.frame.data(), etx, t.gross.data(), t.tare.data(), t.net.data(),
                              t.unit.data()),
                  c.result)
            << c.name;
        // For a refused frame only the result and the buffer guards are checked here; what it may
        // leave in the texts is pinned in the ReadTAVROP cases below.
        if (!c.texts.empty()) {
            // The short form writes the gross only; the texts it leaves keep what they held.
            Texts expected = c.texts;
            // Only tare and net can be left out of a case, so {"00001234", "", "", "kg"} is
            // compared as {"00001234", "0000,111", "0009,888", "kg"}.
            for (int i = 1; i < 3; ++i) {
                if (expected[i].empty()) expected[i] = kPrevious[i];
            }
            EXPECT_EQ(t.All(), expected) << c.name;
        }
        EXPECT_TRUE(t.Sound()) << c.name;
    }
}

class ReadTAVROPTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, and channel_ takes the address of clock_,
    // so the clock has to come first.
    FakeClock clock_;
    ScriptedChannel channel_{&clock_};
    WeightTexts texts_;

    // Starting from old texts lets a test tell a text that the call emptied from one that was
    // never filled.
    ReadTAVROPTest() { texts_.SetPrevious(); }

    // A scale on the channel at `speed` that answers `answer` to ENQ only at `answersAt`.
    void AnswerOnlyAt(int32_t speed, int32_t answersAt, const std::string& answer) {
        channel_.link->SetSerialSpeed(speed);
        // The callback runs later, inside ReadTAVROP, so it holds copies of the speed and the
        // answer. It compares the speed at the moment of each request; with answersAt 0 no speed
        // tried matches and the scale stays silent.
        channel_.link->OnWrite([answersAt, answer](const std::string&, FakeLink& link) {
            if (link.Speed() == answersAt) link.QueueRead(answer);
        });
    }

    int Read() { return Read(channel_.line); }
    int Read(Channel& channel) {
        return ReadTAVROP(channel, 5, texts_.gross.data(), texts_.tare.data(), texts_.net.data(),
                          texts_.unit.data());
    }
};

TEST_F(ReadTAVROPTest, FindsTheAnswerAmongTheBytesReceived) {
    const std::string answer = kStx + " 12.345 00.250" + kEtx;
    const Texts decoded = {"00012595", "00000250", "00012345", "kg"};
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int result;
        Texts texts;
    };
    // In the noise case a complete but meaningless STX z ETX and a lone STX come before the real
    // answer, and neither may be taken for it. Overload empties the three weights here, although
    // ParseTAVROP alone leaves them as they were. The refused answer leaves "000123x5" in net, so
    // a caller has to go by the result before using the texts.
    const Case cases[] = {
        {"one read", {answer}, 2, decoded},
        {"noise and a stray STX first",
         {"\x7f\x02z\x03"
          "zz\x02zz" +
          answer},
         2,
         decoded},
        {"answer in two pieces", {answer.substr(0, 5), answer.substr(5)}, 2, decoded},
        {"in motion",
         {kStx + "I12.345" + kEtx},
         1,
         {kPrevious[0], kPrevious[1], kPrevious[2], "kg"}},
        {"overload", {kStx + "S12.345" + kEtx}, 3, {"", "", "", "kg"}},
        // A rejected answer is returned at once, without a further request.
        {"letter in the net", {kStx + " 12.3x5" + kEtx}, -1, {"", "00000000", "000123x5", "kg"}},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(&clock_);
        for (const std::string& chunk : c.chunks) channel.link->QueueRead(chunk);
        WeightTexts t;
        t.SetPrevious();
        EXPECT_EQ(
            ReadTAVROP(channel.line, 5, t.gross.data(), t.tare.data(), t.net.data(), t.unit.data()),
            c.result)
            << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
        EXPECT_EQ(channel.link->Written(), "\x05") << c.name;
    }
}

TEST_F(ReadTAVROPTest, ASilentScaleIsAskedAtEachSpeedOnceAndTheLastSpeedStays) {
    AnswerOnlyAt(9600, 0, "");
    EXPECT_EQ(Read(), 0);
    // One request goes out at the starting 9600 and one after each of the five changes; 9600 is
    // not set a second time.
    EXPECT_EQ(channel_.link->Written(), std::string(6, '\x05'));
    EXPECT_EQ(channel_.link->SpeedChanges(),
              (std::vector<int32_t>{2400, 4800, 19200, 38400, 76800}));
    EXPECT_EQ(channel_.link->Speed(), 76800);
    EXPECT_EQ(texts_.All(), (Texts{"", "", "", ""}));
    // Six reads of 50 bytes, each ending at its time-out.
    EXPECT_LE(clock_.ElapsedMs(), 6 * 350);
}

TEST_F(ReadTAVROPTest, KeepsTheSpeedThatAnswered) {
    AnswerOnlyAt(9600, 19200, kStx + " 12.345" + kEtx);
    EXPECT_EQ(Read(), 2);
    // The requests at 9600, 2400 and 4800 stay unanswered and the fourth, at 19200, succeeds, so
    // 38400 and 76800 are not tried.
    EXPECT_EQ(channel_.link->SpeedChanges(), (std::vector<int32_t>{2400, 4800, 19200}));
    EXPECT_EQ(channel_.link->Written(), std::string(4, '\x05'));
    EXPECT_EQ(texts_.All(), (Texts{"00012345", "00000000", "00012345", "kg"}));

    // The next call is answered at once, at the same speed.
    EXPECT_EQ(Read(), 2);
    EXPECT_EQ(channel_.link->SpeedChanges().size(), 3u);
    EXPECT_EQ(channel_.link->Written(), std::string(5, '\x05'));
}

TEST_F(ReadTAVROPTest, AFailedReadEndsTheSearch) {
    AnswerOnlyAt(9600, 0, "");
    // The empty read counts as silence at 9600 and moves the search on to 2400, where the queued
    // failure ends it with four speeds untried.
    channel_.link->QueueRead("");
    channel_.link->QueueFailure();
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(channel_.link->Written(), std::string(2, '\x05'));
    EXPECT_EQ(channel_.link->SpeedChanges(), (std::vector<int32_t>{2400}));
    EXPECT_EQ(texts_.All(), (Texts{"", "", "", ""}));
}

TEST_F(ReadTAVROPTest, AStopDuringTheSearchEndsItAndChangesNothingMore) {
    // A reader's channel: its calls fail once the reader is asked to stop.
    std::atomic<bool> stopped{false};
    Channel reader(channel_.link.get(), stopped);
    channel_.link->SetSerialSpeed(9600);
    int requests = 0;
    channel_.link->OnWrite([&](const std::string&, FakeLink&) {
        // The flag rises during the second request, after the change to 2400, so a search that
        // ignored it would show up as a further change to 4800.
        if (++requests == 2) stopped = true;
    });
    EXPECT_EQ(Read(reader), 0);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(channel_.link->SpeedChanges(), (std::vector<int32_t>{2400}));
}

TEST_F(ReadTAVROPTest, OnAnEthernetSlotOnlyTheRequestIsRepeated) {
    ScriptedChannel network(&clock_);     // a TCP link: it has no line speed
    // The serial link is given a speed only so that the checks below can show that the search on
    // the other channel did not touch it.
    channel_.link->SetSerialSpeed(9600);  // a serial port that is not the slot's link
    EXPECT_EQ(Read(network.line), 0);
    EXPECT_EQ(network.link->Written(), std::string(6, '\x05'));
    EXPECT_EQ(channel_.link->Written(), "");
    EXPECT_TRUE(channel_.link->SpeedChanges().empty());
    EXPECT_EQ(channel_.link->Speed(), 9600);

    // The same channel still works after an unanswered search: the next call takes the short form.
    network.link->QueueRead(kStx + "01234" + kEtx);
    EXPECT_EQ(Read(network.line), 2);
    EXPECT_EQ(texts_.gross.Text(), "00001234");
}

}  // namespace
}  // namespace dalvex
