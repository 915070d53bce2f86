/*
 * Checks the reading of a scale that answers the request {RW} with a value in square brackets. One
 * table hands finished answers to ParseSR2000; the other tests run ReadSR2000 over a scripted
 * line, where a write triggers the next answer and later reads collect it. A parse result of -1
 * makes the read ask again, so the tests count requests as well as comparing texts. Time comes
 * from a fake clock, which lets waits of several seconds be checked without real delay.
 */
#include "decoders/sr2000.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/handle_table.h"
#include "decoders/decoder_texts.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ScriptedChannel;
using testing::TimedLine;
using testing::WeightTexts;

// A leading U turns the result from 2 to 1. Blanks inside the brackets become zeros, so "[ 1 2]"
// reads 00000102. The gross keeps the point and the net gets ','; a value needing more than 8
// characters is refused, as -12345678 would.
TEST(ParseSR2000, DecodesTheBracketedValue) {
    struct Case {
        const char* answer;
        int result;
        const char* gross;
        // The answer has no tare, so a zero is printed with the value's decimals, blank-padded to
        // 8 characters: 12.34 gives "    0.00".
        const char* tare;
        const char* net;
    };
    const Case cases[] = {
        {"[U-12.5]", 1, "-00012.5", "     0.0", "-00012,5"},
        {"[1234]", 2, "00001234", "       0", "00001234"},
        {"[12.34]\r\n", 2, "00012.34", "    0.00", "00012,34"},
        {"[ 1 2]", 2, "00000102", "       0", "00000102"},
        {"[12345678]", 2, "12345678", "       0", "12345678"},
        {"[-1234567]", 2, "-1234567", "       0", "-1234567"},
        // Seven decimals: the tare's zero keeps to its 8 characters.
        {"[.1234567]", 2, ".1234567", "0.000000", ",1234567"},
        // Refused: the request is repeated.
        {"[12a4]", -1, "", "", ""},
        {"x[12]", -1, "", "", ""},
        {"[12", -1, "", "", ""},
        {"[1.2.3]", -1, "", "", ""},
        {"[1-2]", -1, "", "", ""},
        // No value is no reading, not a zero.
        {"[]", -1, "", "", ""},
        {"[-]", -1, "", "", ""},
        {"[U]", -1, "", "", ""},
        {"[   ]", -1, "", "", ""},
        // Too long for the net: the sign would be lost.
        {"[-12345678]", -1, "", "", ""},
        {"[123456789]", -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        WeightTexts texts;
        EXPECT_EQ(ParseSR2000(c.answer, std::strlen(c.answer), texts.gross.data(),
                              texts.tare.data(), texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.net.Text(), c.net);
        // The answer names no unit; kg is set with an accepted value, and after a refusal the test
        // asks nothing of this text.
        if (c.result != -1) {
            EXPECT_EQ(texts.unit.Text(), "kg");
        }
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// A scale that answers each "{RW}" with the next of `answers` (a silent line once they are
// used up); an answer may come in several reads.
struct Sr2000Scale {
    explicit Sr2000Scale(std::deque<std::vector<std::string>> answers) : clock(), channel(&clock) {
        // The link calls a copy of the handler: the answers left are shared.
        auto left = std::make_shared<std::deque<std::vector<std::string>>>(std::move(answers));
        channel.link->OnWrite([left](const std::string& bytes, FakeLink& link) {
            if (bytes != "{RW}" || left->empty()) return;
            for (const std::string& piece : left->front()) link.QueueRead(piece);
            left->pop_front();
        });
    }
    int Read(WeightTexts& texts) {
        return ReadSR2000(channel.line, 12, texts.gross.data(), texts.tare.data(), texts.net.data(),
                          texts.unit.data());
    }
    // Returns -1 if anything but whole {RW} requests was sent: the count times four must equal the
    // length, so "{RW}x" with 5 bytes against 4 fails.
    int Requests() const {
        const std::string written = channel.link->Written();
        int requests = 0;
        for (std::size_t at = 0; (at = written.find("{RW}", at)) != std::string::npos; at += 4) {
            ++requests;
        }
        return written.size() == 4u * requests ? requests : -1;
    }
    FakeClock clock;
    ScriptedChannel channel;
};

TEST(ReadSR2000, RequestsAndAssemblesTheAnswer) {
    struct Case {
        const char* what;
        std::deque<std::vector<std::string>> answers;
        int result;
        const char* net;
        int requests;
    };
    const std::string garbage(200, 'x');
    // A refused answer is asked again, up to four requests, so the good fifth answer is not
    // reached. An answer that stays open until the wait is over ends the call instead, like
    // silence, with a single request. The opening bracket must come first, which is why CR LF in
    // front counts as a refusal.
    const Case cases[] = {
        {"one answer", {{"[12.5]"}}, 2, "000012,5", 1},
        {"an answer in pieces", {{"[", "U1", "2.", "5", "]"}}, 1, "000012,5", 1},
        {"noise in front is asked again", {{"\r\n[12.5]"}, {"[7]"}}, 2, "00000007", 2},
        {"a refused answer is asked again", {{"[12a4]"}, {"[7]"}}, 2, "00000007", 2},
        {"four refused answers",
         {{"[12a4]"}, {"[12a4]"}, {"[12a4]"}, {"[12a4]"}, {"[7]"}},
         0,
         "",
         4},
        {"a full buffer without ']' is asked again", {{garbage}, {"[7]"}}, 2, "00000007", 2},
        {"an answer that never closes", {{"[12.5"}}, 0, "", 1},
        {"silence", {}, 0, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sr2000Scale scale(c.answers);
        WeightTexts texts;
        EXPECT_EQ(scale.Read(texts), c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(scale.Requests(), c.requests);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

TEST(ReadSR2000, EachRequestWaitsFiveSecondsForItsAnswer) {
    // Silence: one request, then reads until the five seconds are over.
    {
        Sr2000Scale scale({});
        WeightTexts texts;
        EXPECT_EQ(scale.Read(texts), 0);
        // The lower bound is under five seconds because a wait counted in whole seconds can end up
        // to one second early.
        EXPECT_GT(scale.clock.ElapsedMs(), 4000);
        EXPECT_LE(scale.clock.ElapsedMs(), 5000 + 310);
    }
    // Answers 3.9 seconds after each request (within the wait however the whole seconds
    // fall): a refused one is asked again, and the new request has its own wait, so the good
    // second answer is read.
    const struct {
        const char* what;
        std::vector<std::string> answers;  // one per request
        int result;
        const char* net;
        int requests;
    } cases[] = {
        {"refused, then good", {"[12a4]", "[7]"}, 2, "00000007", 2},
        {"refused four times", {"[12a4]", "[12a4]", "[12a4]", "[12a4]", "[7]"}, 0, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        auto line = std::make_shared<TimedLine>(clock);
        // Counts the requests and also picks the answer: the handler uses it as an index before
        // raising it.
        std::size_t requests = 0;
        line->OnWrite([&](const std::string&, TimedLine& l) {
            // Timed from the request, not from the start: two answers after 3900 ms each bring the
            // second at 7800 ms, past a single five-second wait, so the good 7 is read only if the
            // wait starts afresh.
            if (requests < c.answers.size()) l.ArriveAt(l.NowMs() + 3900, c.answers[requests]);
            ++requests;
        });
        Channel channel(*line);
        WeightTexts texts;
        EXPECT_EQ(ReadSR2000(channel, 12, texts.gross.data(), texts.tare.data(), texts.net.data(),
                             texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(static_cast<int>(requests), c.requests);
        EXPECT_LE(clock.ElapsedMs(), c.requests * (5000 + 310));
    }
}

TEST(ReadSR2000, AFailedReadEndsTheCall) {
    Sr2000Scale scale({});
    // A failed read differs from a silent one, which is followed by more reads: the good answer
    // queued behind the failure must stay untouched, with one request and one read.
    scale.channel.link->QueueFailure();
    scale.channel.link->QueueRead("[12.5]");
    WeightTexts texts;
    EXPECT_EQ(scale.Read(texts), 0);
    EXPECT_EQ(scale.Requests(), 1);
    EXPECT_EQ(scale.channel.link->ReadCalls(), 1);
}

}  // namespace
}  // namespace dalvex
