// The ZQ decoder: eight texts from one answer, with the gross computed.
#include "decoders/zq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/guarded_text.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::ScriptedChannel;
// gross, tare, net, count, product code, average weight, manufacture date, expiry date
using Texts = std::vector<std::string>;

const std::string kStx = "\x02";
const std::string kEtx = "\x03";
const std::string kRequest = "\x05\xFF";

// The defaults make a valid answer, and a test changes only the field it is about. Replacements
// must keep the width of the field, since the positions in the answer depend on it.
struct Fields {
    std::string count = "00125";
    char sign = ' ';
    std::string net = "01,250";
    std::string tare = "00,100";
    std::string average = "0,01000";
    std::string manufacture = "311226";
    std::string expiry = "300627";
    std::string code = "000042";
};

// An answer: STX, the fields with a separator after each, ETX at 50.
std::string Answer(const Fields& f = {}) {
    // Counted from the STX at 0, the count starts at 1, the sign is at 7, the net at 8, the tare
    // at 15, the average at 22, the dates at 30 and 37 and the code at 44. The code is sent last
    // but comes fifth in the texts.
    return kStx + f.count + " " + f.sign + f.net + " " + f.tare + " " + f.average + " " +
           f.manufacture + " " + f.expiry + " " + f.code + kEtx;
}

// The gross is not sent: it is 1,250 + 0,100 = 1,350. Net and tare are widened with zeros on the
// left, but the average 0,01000 gets its eighth character as one more decimal, which leaves its
// value unchanged.
const Texts kDecoded = {"0001,350", "0000,100", "0001,250", "00125",
                        "000042",   "0,010000", "311226",   "300627"};
const Texts kZeros = {"00000000", "00000000", "00000000", "00000",
                      "000000",   "00000000", "000000",   "000000"};
const Texts kEmpty(8, "");
// Every entry differs from its counterpart in the decoded, zero and empty sets, so each comparison
// shows which of the four outcomes a text had.
const Texts kPrevious = {"0002,000", "0000,500", "0001,500", "00007",
                         "000009",   "0,200000", "010126",   "010226"};

struct ZqTexts {
    GuardedText gross{kWeightTextSize}, tare{kWeightTextSize}, net{kWeightTextSize},
        count{kCountTextSize}, code{kCodeTextSize}, average{kWeightTextSize},
        manufacture{kDateTextSize}, expiry{kDateTextSize};

    GuardedText* Each(int i) {
        // The order must match the lists above, because Set, All and Sound reach the buffers by
        // position; the index is not checked and has to be 0 to 7.
        GuardedText* all[] = {&gross, &tare, &net, &count, &code, &average, &manufacture, &expiry};
        return all[i];
    }
    void Set(const Texts& texts) {
        for (int i = 0; i < 8; ++i) Each(i)->Set(texts[i]);
    }
    Texts All() {
        Texts texts;
        for (int i = 0; i < 8; ++i) texts.push_back(Each(i)->Text());
        return texts;
    }
    bool Sound() {
        for (int i = 0; i < 8; ++i) {
            if (!Each(i)->GuardsIntact() || !Each(i)->Terminated()) return false;
        }
        return true;
    }
};

TEST(ParseZQ, DecodesEveryFieldAndComputesTheGross) {
    Fields negative;
    negative.sign = '-';
    Fields letter;
    letter.code = "0000A2";
    Fields padded;
    padded.count = "  125";
    padded.net = " 1.250";
    padded.tare = " 0.100";
    Fields huge;  // 9,9999 + 999999 needs twelve characters at four decimals
    huge.net = "9,9999";
    huge.tare = "999999";
    struct Case {
        const char* name;
        std::string frame;
        int result;
        Texts texts;
    };
    // A status letter replaces the first digit of the count: substr(7) drops the STX, the five
    // digits and the separator, and the seven new bytes keep the ETX at 50. Motion, overload and
    // refused frames all leave zeros, so only the result tells them apart. A gross that does not
    // fit is left empty, yet the result is still 2 and the other seven texts are valid.
    const Case cases[] = {
        {"stable", Answer(), 2, kDecoded},
        {"negative net",
         Answer(negative),
         2,
         {"-001,150", "0000,100", "-001,250", "00125", "000042", "0,010000", "311226", "300627"}},
        {"fields padded with spaces and points",
         Answer(padded),
         2,
         {"0001,350", "0000,100", "0001,250", "00125", "000042", "0,010000", "311226", "300627"}},
        {"in motion", kStx + "I0125 " + Answer().substr(7), 1, kZeros},
        {"overload", kStx + "S0125 " + Answer().substr(7), 3, kZeros},
        {"letter in the product code", Answer(letter), 0, kZeros},
        {"answer cut short", Answer().substr(0, 30) + kEtx, 0, kZeros},
        {"empty answer", kStx + kEtx, 0, kZeros},
        {"gross too long",
         Answer(huge),
         2,
         {"", "00999999", "009,9999", "00125", "000042", "0,010000", "311226", "300627"}},
    };
    for (const Case& c : cases) {
        ZqTexts t;
        t.Set(kPrevious);
        // The length passed includes both the STX and the ETX, 51 for a full answer.
        EXPECT_EQ(ParseZQ(c.frame.data(), c.frame.size(), t.gross.data(), t.tare.data(),
                          t.net.data(), t.count.data(), t.code.data(), t.average.data(),
                          t.manufacture.data(), t.expiry.data()),
                  c.result)
            << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
    }
}

class ReadZQSlotTest : public ::testing::Test {
  protected:
    FakeClock clock_;

    int Read(ScriptedChannel& channel, ZqTexts& t) {
        return ReadZQSlot(channel.line, t.gross.data(), t.tare.data(), t.net.data(), t.count.data(),
                          t.code.data(), t.average.data(), t.manufacture.data(), t.expiry.data());
    }
};

TEST_F(ReadZQSlotTest, CollectsTheAnswerFromItsStx) {
    const std::string answer = Answer();
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int result;
        Texts texts;
        std::size_t requests;
    };
    // An empty read in the middle neither ends the answer nor repeats the request. A second STX
    // starts the collection afresh, so the "00" after the stray one is dropped; that STX is a
    // separate literal because a hex escape would take in the digits behind it. In motion the
    // previous texts stay, where ParseZQ alone writes zeros. A refused answer ends the call with a
    // good one still waiting, whereas 200 bytes without an ETX lead to a second request.
    const Case cases[] = {
        {"one piece", {answer}, 2, kDecoded, 1},
        {"in pieces", {answer.substr(0, 10), "", answer.substr(10)}, 2, kDecoded, 1},
        // The ETX of an earlier answer, and a stray STX, come before this one.
        {"noise, an ETX and a stray STX first",
         {"zz" + kEtx +
          "\x02"
          "00" +
          answer},
         2,
         kDecoded,
         1},
        {"in motion", {kStx + "I0125 " + answer.substr(7)}, 1, kPrevious, 1},
        {"out of range", {kStx + "N0125 " + answer.substr(7)}, 3, kZeros, 1},
        {"letter in a field, at once", {Answer(Fields{.net = "01,2x0"}), answer}, 0, kZeros, 1},
        // 200 bytes without an ETX: the request is repeated.
        {"no ETX in 200 bytes", {kStx + std::string(199, '0'), answer}, 2, kDecoded, 2},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(&clock_);
        for (const std::string& chunk : c.chunks) channel.link->QueueRead(chunk);
        ZqTexts t;
        t.Set(kPrevious);
        EXPECT_EQ(Read(channel, t), c.result) << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
        std::string requests;
        for (std::size_t i = 0; i < c.requests; ++i) requests += kRequest;
        // An exact comparison also catches a request too many.
        EXPECT_EQ(channel.link->Written(), requests) << c.name;
    }
}

TEST_F(ReadZQSlotTest, SilenceCostsFourRequestsOfTwoSecondsEach) {
    ScriptedChannel channel(&clock_);
    ZqTexts t;
    t.Set(kPrevious);
    EXPECT_EQ(Read(channel, t), 0);
    // Silence leaves empty texts, while an answer that arrived but was refused leaves zeros.
    EXPECT_EQ(t.All(), kEmpty);
    EXPECT_EQ(channel.link->Written(), kRequest + kRequest + kRequest + kRequest);
    EXPECT_GE(clock_.ElapsedMs(), 4 * 1000);
    // The 301 ms on top of each two seconds leave room for a read that runs past the limit; the
    // bound is 9204 ms in all.
    EXPECT_LE(clock_.ElapsedMs(), 4 * (2000 + 301));
}

TEST_F(ReadZQSlotTest, AFailingLinkEndsTheCallAtOnce) {
    ScriptedChannel channel(&clock_);
    // Twenty bytes of a valid answer have arrived when the link fails. They must not reach the
    // texts, and unlike silence a failure brings no further request.
    channel.link->QueueRead(Answer().substr(0, 20));
    channel.link->QueueFailure();
    ZqTexts t;
    t.Set(kPrevious);
    EXPECT_EQ(Read(channel, t), 0);
    EXPECT_EQ(t.All(), kEmpty);
    EXPECT_EQ(channel.link->Written(), kRequest);
}

TEST(ReadZQ, RefusesANullChannelOrBuffer) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    channel.link->QueueRead(Answer());
    ZqTexts t;
    t.Set(kPrevious);
    // The leading :: picks the function in the global namespace, which takes a pointer to a
    // channel handle.
    EXPECT_EQ(::ReadZQ(nullptr, t.gross.data(), t.tare.data(), t.net.data(), t.count.data(),
                       t.code.data(), t.average.data(), t.manufacture.data(), t.expiry.data()),
              0);
    EXPECT_EQ(::ReadZQ(&channel.handle, t.gross.data(), t.tare.data(), t.net.data(), t.count.data(),
                       t.code.data(), nullptr, t.manufacture.data(), t.expiry.data()),
              0);
    // The null checks have to come before anything is cleared or sent: the old texts stay and no
    // request goes out. The answer queued at the start is still unread, and the complete call
    // below decodes it.
    EXPECT_EQ(t.All(), kPrevious);
    EXPECT_EQ(channel.link->Written(), "");
    EXPECT_EQ(::ReadZQ(&channel.handle, t.gross.data(), t.tare.data(), t.net.data(), t.count.data(),
                       t.code.data(), t.average.data(), t.manufacture.data(), t.expiry.data()),
              2);
    EXPECT_EQ(t.All(), kDecoded);
}

}  // namespace
}  // namespace dalvex
