/*
 * Checks the ECR block decoder and the ENQ/DC1 exchange that fetches a block. The block tests hand
 * 15-byte strings straight to ParseEcrFrame and compare the result code and the four texts. The
 * exchange tests go through ReadScaleSlot with the ECR catalogue row: a write handler on the fake
 * line plays the scale, so replies follow requests, except in the failed-read test, which queues
 * its replies beforehand. The last test runs the exchange on a simulated clock to check its time
 * limits. Results are 2 stable, 1 in motion, 3 overload, -1 for a refused block and 0 when a call
 * brings no weight.
 */
#include "decoders/ecr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acquisition/channel.h"
#include "decoders/catalogue_models.h"
#include "decoders/decoder_texts.h"
#include "decoders/model_catalog.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ModelNamed;
using testing::ScriptedChannel;
using testing::TimedLine;
using testing::WeightTexts;

const std::string kEnq = "\x05";
const std::string kAckByte = "\x06";
const std::string kNak = "\x15";
const std::string kDc1 = "\x11";

// A block from its hex bytes as a scale sends it.
std::string Hex(const char* hex) {
    // Digits must come in pairs: each step converts two characters and moves on by two, while
    // spaces may stand anywhere between pairs.
    std::string bytes;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return bytes;
}

// A block with the given state, sign, weight and unit and the check byte they need.
std::string Block(char state, char sign, const std::string& weight, const std::string& unit) {
    // The check covers the bytes from the state to the unit and leaves out the control bytes on
    // both sides. The weight must be six characters and the unit two, or the block misses its 15
    // bytes.
    std::string checked = std::string(1, state) + sign + weight + unit;
    char check = 0;
    // The check is a running XOR. For "S 01.234kg" it starts 53 ^ 20 = 73, ^ 30 = 43, ^ 31 = 72
    // and ends at 65 (hex), the check byte of kE1.
    for (char c : checked) check = static_cast<char>(check ^ c);
    return std::string("\x01\x02") + checked + check + "\x03\x04";
}

// The stable 1.234 kg block that the other cases are cut from. By index: 0 SOH, 1 STX, 2 state, 3
// sign, 4 to 9 weight, 10 and 11 unit, 12 check, 13 ETX, 14 EOT. The substr calls below rely on
// these positions.
const std::string kE1 = Hex("01 02 53 20 30 31 2E 32 33 34 6B 67 65 03 04");

// A decoded weight is expected as eight characters with a comma, padded with zeros behind any
// minus: "01.234" gives "0001,234" and "-00.150" gives "-000,150". An F in the sign or the weight
// means overload whatever the state says, and leaves every text empty. The capital "KG" block
// keeps check 65 because its two changed letters each flip bit 20 (hex), which cancels in the XOR.
TEST(EcrBlock, DecodesTheWeightBlock) {
    const std::vector<std::string> none = {"", "", "", ""};
    const struct {
        const char* what;
        std::string block;
        int result;
        std::vector<std::string> texts;  // gross, tare, net, unit
    } cases[] = {
        {"stable", kE1, 2, {"", "", "0001,234", "kg"}},
        {"in motion",
         Hex("01 02 55 20 30 31 2E 32 33 34 6B 67 63 03 04"),
         1,
         {"", "", "0001,234", "kg"}},
        {"negative",
         Hex("01 02 53 2D 30 30 2E 31 35 30 6B 67 68 03 04"),
         2,
         {"", "", "-000,150", "kg"}},
        {"overload", Hex("01 02 53 46 46 46 46 46 46 46 6B 67 19 03 04"), 3, none},
        {"pounds",
         Hex("01 02 53 20 30 32 2E 35 30 30 6C 62 64 03 04"),
         2,
         {"", "", "0002,500", "lb"}},
        {"zero",
         Hex("01 02 53 20 30 30 2E 30 30 30 6B 67 61 03 04"),
         2,
         {"", "", "0000,000", "kg"}},
        {"unit in capitals",
         Hex("01 02 53 20 30 31 2E 32 33 34 4B 47 65 03 04"),
         2,
         {"", "", "0001,234", "kg"}},
        {"unit in mixed case", Block('S', ' ', "01.234", "Kg"), 2, {"", "", "0001,234", "kg"}},
        {"overload sign only", Block('U', 'F', "01.234", "kg"), 3, none},
        {"overload weight only", Block('S', ' ', "FFFFFF", "lb"), 3, none},
        {"leading spaces", Block('S', '-', "  1.5 ", "kg"), 2, {"", "", "-00001,5", "kg"}},
        {"no point", Block('S', ' ', "001234", "kg"), 2, {"", "", "00001234", "kg"}},
        {"wrong check", Hex("01 02 53 20 30 31 2E 32 33 34 6B 67 66 03 04"), -1, none},
        {"no SOH", std::string(1, '\0') + kE1.substr(1), -1, none},
        {"no STX", "\x01\x03" + kE1.substr(2), -1, none},
        {"no ETX", kE1.substr(0, 13) + "\x02\x04", -1, none},
        {"no EOT", kE1.substr(0, 14) + "\x03", -1, none},
        {"unknown state", Block('X', ' ', "01.234", "kg"), -1, none},
        {"unknown sign", Block('S', '+', "01.234", "kg"), -1, none},
        {"a sign among the digits", Block('S', ' ', "-1.234", "kg"), -1, none},
        {"two points", Block('S', ' ', "1.2.34", "kg"), -1, none},
        {"a letter", Block('S', ' ', "01.2A4", "kg"), -1, none},
        {"no digit", Block('S', ' ', "      ", "kg"), -1, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // ParseEcrFrame gets a pointer and no length, so a block of the wrong size has to stop the
        // test before it is parsed.
        ASSERT_EQ(c.block.size(), kEcrBlockLength);
        WeightTexts texts;
        EXPECT_EQ(ParseEcrFrame(c.block.data(), texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.All(), c.texts);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// Finds the row by its catalogue name, so the tests don't depend on its index, and a renamed row
// has to be renamed here too.
int32_t EcrModel() { return ModelNamed("ECR - ENQ/DC1 com BCC"); }

// A scale on a scripted line: each ENQ and each DC1 is answered with the next reply queued
// for it (chunks read one by one); none left: silence.
struct EcrScale {
    EcrScale(std::vector<std::vector<std::string>> toEnq,
             std::vector<std::vector<std::string>> toDc1)
        : channel(&clock) {
        // The queues are held by shared pointers because the write handler outlives this
        // constructor and has to consume the same queues from one write to the next.
        auto enq = std::make_shared<std::vector<std::vector<std::string>>>(std::move(toEnq));
        auto dc1 = std::make_shared<std::vector<std::vector<std::string>>>(std::move(toDc1));
        channel.link->OnWrite([enq, dc1](const std::string& bytes, FakeLink& link) {
            // Any write other than a lone ENQ draws on the DC1 replies, so a wrong request would
            // not go unanswered; the comparison of the written bytes is what reveals it.
            auto& replies = bytes == "\x05" ? *enq : *dc1;
            if (replies.empty()) return;
            for (const std::string& chunk : replies.front()) link.QueueRead(chunk);
            replies.erase(replies.begin());
        });
    }
    int Read(WeightTexts& texts) {
        return ReadScaleSlot(channel.line, EcrModel(), texts.gross.data(), texts.tare.data(),
                             texts.net.data(), texts.unit.data());
    }
    // The clock must stay declared before the channel, which is given its address on construction
    // and is destroyed first.
    FakeClock clock;
    ScriptedChannel channel;
};

// A call makes up to three attempts, and each one starts again with ENQ. DC1 goes out only after
// an ACK, so a NAK to ENQ costs one written byte and a NAK to DC1 costs two. The cases with a
// fourth good reply queued show that no fourth attempt is made.
TEST(ReadEcr, AsksWithEnqThenDc1AndTakesTheBlock) {
    // This is kE1 with check 66 instead of 65: the framing is whole, so only the check can refuse
    // it.
    const std::string e7 = kE1.substr(0, 12) + "\x66\x03\x04";
    const std::string e2 = Hex("01 02 55 20 30 31 2E 32 33 34 6B 67 63 03 04");
    const std::string ack = kAckByte;
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> toEnq;
        std::vector<std::vector<std::string>> toDc1;
        int result;
        const char* net;
        std::string written;
    } cases[] = {
        {"one exchange", {{ack}}, {{kE1}}, 2, "0001,234", kEnq + kDc1},
        {"the block in pieces",
         {{ack}},
         {{kE1.substr(0, 3), kE1.substr(3, 9), kE1.substr(12)}},
         2,
         "0001,234",
         kEnq + kDc1},
        {"noise before the block",
         {{ack}},
         {{"\xFF" + std::string(1, '\0') + kE1}},
         2,
         "0001,234",
         kEnq + kDc1},
        {"an SOH without STX is noise",
         {{ack}},
         {{"\x01\x01\x05" + kE1}},
         2,
         "0001,234",
         kEnq + kDc1},
        {"noise before the ACK", {{"\x01\x02S" + ack}}, {{kE1}}, 2, "0001,234", kEnq + kDc1},
        {"a wrong check asks again",
         {{ack}, {ack}},
         {{e7}, {e2}},
         1,
         "0001,234",
         kEnq + kDc1 + kEnq + kDc1},
        {"NAK, then ready", {{kNak}, {ack}}, {{kE1}}, 2, "0001,234", kEnq + kEnq + kDc1},
        {"NAK to DC1 asks again",
         {{ack}, {ack}},
         {{kNak}, {kE1}},
         2,
         "0001,234",
         kEnq + kDc1 + kEnq + kDc1},
        {"a block cut short asks again",
         {{ack}, {ack}},
         {{kE1.substr(0, 10)}, {kE1}},
         2,
         "0001,234",
         kEnq + kDc1 + kEnq + kDc1},
        {"ACK and then silence, three times",
         {{ack}, {ack}, {ack}},
         {},
         0,
         "",
         kEnq + kDc1 + kEnq + kDc1 + kEnq + kDc1},
        {"NAK to every ENQ: never DC1",
         {{kNak}, {kNak}, {kNak}, {ack}},
         {{kE1}},
         0,
         "",
         kEnq + kEnq + kEnq},
        {"silence", {}, {}, 0, "", kEnq + kEnq + kEnq},
        {"three wrong checks",
         {{ack}, {ack}, {ack}, {ack}},
         {{e7}, {e7}, {e7}, {kE1}},
         0,
         "",
         kEnq + kDc1 + kEnq + kDc1 + kEnq + kDc1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EcrScale scale(c.toEnq, c.toDc1);
        WeightTexts texts;
        texts.SetPrevious();
        EXPECT_EQ(scale.Read(texts), c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        // The block carries a single weight, which is reported as net; gross and tare have to end
        // empty whether or not the call succeeds.
        EXPECT_EQ(texts.gross.Text(), "");
        EXPECT_EQ(texts.tare.Text(), "");
        EXPECT_EQ(texts.unit.Text(), c.result > 0 ? "kg" : "");
        EXPECT_EQ(scale.channel.link->Written(), c.written);
        EXPECT_TRUE(texts.Sound());
    }
}

// The scale sends 09.999 right behind the first block, in the same chunk. If those bytes survived
// into the second call, it would return "0009,999" instead of the "0002,000" sent in answer to its
// own DC1.
TEST(ReadEcr, ABlockRepeatedByTheScaleIsNotTakenByTheNextCall) {
    const std::string second = Block('S', ' ', "02.000", "kg");
    EcrScale scale({{kAckByte}, {kAckByte}}, {{kE1 + Block('S', ' ', "09.999", "kg")}, {second}});
    WeightTexts texts;
    EXPECT_EQ(scale.Read(texts), 2);
    EXPECT_EQ(texts.net.Text(), "0001,234");
    EXPECT_EQ(scale.Read(texts), 2);
    EXPECT_EQ(texts.net.Text(), "0002,000");
}

TEST(ReadEcr, AFailedReadEndsTheCall) {
    for (const bool afterAck : {false, true}) {
        SCOPED_TRACE(afterAck);
        ScriptedChannel channel;
        if (afterAck) channel.link->QueueRead(kAckByte);
        channel.link->QueueFailure();
        // A good answer waits behind the failure. A decoder that tried again after the failed read
        // would find it and return 2, or write another ENQ.
        channel.link->QueueRead(kAckByte + kE1);
        WeightTexts texts;
        EXPECT_EQ(ReadScaleSlot(channel.line, EcrModel(), texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  0);
        EXPECT_EQ(channel.link->Written(), afterAck ? kEnq + kDc1 : kEnq);
    }
}

// The limits of an attempt on the millisecond clock: 500 ms for ACK or NAK after ENQ, 1000 ms
// for the whole block after DC1, a read under way completed first.
TEST(ReadEcr, AnswersAreAwaitedWithinTheirLimits) {
    // Delays count from each request, so a repeated ENQ or DC1 schedules a reply of its own while
    // the late one is still on its way. With the ACK 900 ms late, the first attempt gives up after
    // 500 ms and the second ENQ is already out when it arrives.
    const struct {
        const char* what;
        int ackAfterMs;    // after each ENQ
        int blockAfterMs;  // after each DC1
        int result;
        std::string written;
    } cases[] = {
        {"prompt", 0, 0, 2, kEnq + kDc1},
        {"a slow ACK", 250, 0, 2, kEnq + kDc1},
        {"a slow block", 0, 850, 2, kEnq + kDc1},
        // Replies that come after a limit meet a new attempt: the late ACK is taken for the
        // next ENQ's, the late block arrives while the next attempt waits for its own.
        {"an ACK too late", 900, 0, 2, kEnq + kEnq + kDc1},
        {"a block too late", 0, 1700, 2, kEnq + kDc1 + kEnq + kDc1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        auto line = std::make_shared<TimedLine>(clock);
        line->OnWrite([&c](const std::string& bytes, TimedLine& l) {
            if (bytes == kEnq) l.ArriveAt(l.NowMs() + c.ackAfterMs, kAckByte);
            if (bytes == kDc1) l.ArriveAt(l.NowMs() + c.blockAfterMs, kE1);
        });
        Channel channel(*line);
        WeightTexts texts;
        EXPECT_EQ(ReadScaleSlot(channel, EcrModel(), texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(line->Written().substr(0, c.written.size()), c.written);
        // Three attempts at most, each bounded by its two limits and one read of a byte.
        EXPECT_LE(clock.ElapsedMs(), 3 * (500 + 1000 + 2 * 301));
    }
}

}  // namespace
}  // namespace dalvex
