#include "decoders/micheletti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "decoders/decimal_separator.h"
#include "decoders/decoder_texts.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ScriptedChannel;
using testing::WeightTexts;

// The same byte is both the request and the start of the answer. As a std::string it also makes
// the sums below join text instead of adding character codes.
const std::string kSoh = "\x01";
constexpr auto kThousandths = MichelettiValues::kThousandths;
constexpr auto kWhole = MichelettiValues::kWhole;

// SOH, the status code, six net and six tare characters.
std::string Answer(char status, const std::string& net, const std::string& tare) {
    // The status goes in as a raw byte, so Answer(1, ...) holds 0x01 and not the digit '1'.
    // Lengths are not checked here; six characters in each field give 1 + 1 + 6 + 6 = 14.
    return kSoh + status + net + tare;
}

// A text in thousandths: "0001.234" written with the user's decimal separator.
std::string Thousandths(std::string text) {
    std::replace(text.begin(), text.end(), '.', DecimalSeparator());
    return text;
}

// Status 1 gives result 2, status 2 gives 1, and 3 and 4 give 3. Results 0 and -1 differ: an
// unknown status still fills the weights, while a field that is no number leaves them empty.
TEST(ParseMicheletti, DecodesStatusNetTareAndTheirSum) {
    struct Case {
        const char* what;
        std::string answer;
        int result;
        const char* net;
        const char* tare;
        const char* gross;
    };
    // A minus sign takes one of the eight places: -1234 + 100 = -1134 is printed "-0001134". The
    // largest sum, 999999 + 999999 = 1999998, has seven digits and still fits. A blank tare counts
    // as zero, but a blank net refuses the answer.
    const Case cases[] = {
        {"stable", Answer(1, "001234", "000100"), 2, "00001234", "00000100", "00001334"},
        {"in motion", Answer(2, "001234", "000100"), 1, "00001234", "00000100", "00001334"},
        {"out of range", Answer(3, "001234", "000100"), 3, "00001234", "00000100", "00001334"},
        {"out of range 4", Answer(4, "001234", "000100"), 3, "00001234", "00000100", "00001334"},
        {"unknown status: written", Answer(7, "001234", "000100"), 0, "00001234", "00000100",
         "00001334"},
        {"negative", Answer(1, "-01234", "000100"), 2, "-0001234", "00000100", "-0001134"},
        {"negative below the tare", Answer(1, "-00050", "000100"), 2, "-0000050", "00000100",
         "00000050"},
        {"largest sum", Answer(1, "999999", "999999"), 2, "00999999", "00999999", "01999998"},
        {"blanks for zeros", Answer(1, "  1234", "      "), 2, "00001234", "00000000", "00001234"},
        // A field that is no number refuses the answer; only the unit is written.
        {"letter in the net", Answer(1, "12A456", "000100"), -1, "", "", ""},
        {"sign inside the net", Answer(1, "12-456", "000100"), -1, "", "", ""},
        {"point in the net", Answer(1, "1234.5", "000100"), -1, "", "", ""},
        {"blank net", Answer(1, "      ", "000100"), -1, "", "", ""},
        {"point in the tare", Answer(1, "001234", "  12.0"), -1, "", "", ""},
        {"sign in the tare", Answer(1, "001234", "-00100"), -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> frame(c.answer.begin(), c.answer.end());
        // ParseMicheletti is given no length, so a row with a shorter frame would make it read
        // past the vector. ASSERT stops the test before that call.
        ASSERT_EQ(frame.size(), 14u);
        WeightTexts texts;
        EXPECT_EQ(ParseMicheletti(frame.data(), texts.gross.data(), texts.tare.data(),
                                  texts.net.data(), texts.unit.data()),
                  c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.unit.Text(), "kg");
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// A scale that answers each SOH with the next of `answers`, each given read by read; the
// line is silent once they are used up.
class MichelettiScale {
  public:
    explicit MichelettiScale(std::deque<std::vector<std::string>> answers) : channel_(&clock_) {
        // The link calls a copy of the handler: the answers left are shared.
        auto left = std::make_shared<std::deque<std::vector<std::string>>>(std::move(answers));
        channel_.link->OnWrite([left](const std::string& bytes, FakeLink& link) {
            if (bytes != kSoh || left->empty()) return;
            for (const std::string& piece : left->front()) link.QueueRead(piece);
            left->pop_front();
        });
    }
    int Read(MichelettiValues values, WeightTexts& texts) {
        return ReadMicheletti(channel_.line, values, texts.gross.data(), texts.tare.data(),
                              texts.net.data(), texts.unit.data());
    }
    std::string Written() const { return channel_.link->Written(); }
    int ReadCalls() const { return channel_.link->ReadCalls(); }
    FakeLink& Link() { return *channel_.link; }
    int64_t ElapsedMs() const { return clock_.ElapsedMs(); }

  private:
    // The clock must stay declared before the channel, which takes its address on construction;
    // members are built in declaration order.
    FakeClock clock_;
    ScriptedChannel channel_;
};

TEST(ReadMicheletti, RequestsScalesAndRetries) {
    struct Case {
        const char* what;
        MichelettiValues values;
        std::deque<std::vector<std::string>> answers;
        int result;
        std::string net;
        std::string tare;
        std::string gross;
        int requests;
    };
    const std::string ok = Answer(1, "001234", "000100");
    const std::string bad = Answer(1, "12A456", "000100");
    // A refused answer is asked for again, up to four requests in all, so the good fifth answer of
    // that row stays unused. Silence is not asked again. In thousandths a net of 30000 passes as
    // "0030.000" with result 2, while 30001 turns the same stable status into result 3.
    const Case cases[] = {
        {"whole values", kWhole, {{ok}}, 2, "00001234", "00000100", "00001334", 1},
        {"thousandths",
         kThousandths,
         {{ok}},
         2,
         Thousandths("0001.234"),
         Thousandths("0000.100"),
         Thousandths("0001.334"),
         1},
        {"negative thousandths",
         kThousandths,
         {{Answer(1, "-01234", "000100")}},
         2,
         Thousandths("-001.234"),
         Thousandths("0000.100"),
         Thousandths("-001.134"),
         1},
        {"the largest net in range",
         kThousandths,
         {{Answer(1, "030000", "000000")}},
         2,
         Thousandths("0030.000"),
         Thousandths("0000.000"),
         Thousandths("0030.000"),
         1},
        // Beyond the range the texts read zero and the reading says out of range.
        {"net above 30000",
         kThousandths,
         {{Answer(1, "030001", "000100")}},
         3,
         Thousandths("0000.000"),
         Thousandths("0000.000"),
         Thousandths("0000.000"),
         1},
        {"unknown status, scaled all the same",
         kThousandths,
         {{Answer(7, "001234", "000100")}},
         0,
         Thousandths("0001.234"),
         Thousandths("0000.100"),
         Thousandths("0001.334"),
         1},
        {"noise, then the answer in a second read",
         kWhole,
         {{"0123456789", ok}},
         2,
         "00001234",
         "00000100",
         "00001334",
         1},
        {"an answer in three reads",
         kWhole,
         {{ok.substr(0, 1), ok.substr(1, 6), ok.substr(7)}},
         2,
         "00001234",
         "00000100",
         "00001334",
         1},
        {"a refused answer is asked again",
         kWhole,
         {{Answer(1, "12A456", "000100")}, {ok}},
         2,
         "00001234",
         "00000100",
         "00001334",
         2},
        {"four refused answers",
         kThousandths,
         {{bad}, {bad}, {bad}, {bad}, {ok}},
         0,
         "",
         "",
         "",
         4},
        {"a buffer full of noise is asked again",
         kWhole,
         {{std::string(40, 'x')}, {ok}},
         2,
         "00001234",
         "00000100",
         "00001334",
         2},
        {"silence", kWhole, {}, 0, "", "", "", 1},
        // A silent Comercial scale reads as zeros with its read error.
        {"silence, thousandths",
         kThousandths,
         {},
         0,
         Thousandths("0000.000"),
         Thousandths("0000.000"),
         Thousandths("0000.000"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MichelettiScale scale(c.answers);
        WeightTexts texts;
        EXPECT_EQ(scale.Read(c.values, texts), c.result);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        // Comparing the whole written text checks the number of requests and also that no other
        // byte was sent.
        EXPECT_EQ(scale.Written(), std::string(static_cast<std::size_t>(c.requests), '\x01'));
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

// The 14 bytes do not fill the read buffer, so zero elapsed time shows that the decoder acts on a
// complete answer without another read to wait for more.
TEST(ReadMicheletti, TakesAFourteenByteAnswerAtOnce) {
    MichelettiScale scale({{Answer(1, "001234", "000100")}});
    WeightTexts texts;
    EXPECT_EQ(scale.Read(kWhole, texts), 2);
    EXPECT_EQ(scale.ReadCalls(), 1);
    EXPECT_EQ(scale.ElapsedMs(), 0);
}

TEST(ReadMicheletti, ASilentScaleCostsOneSecondAndAFailedReadNothing) {
    {
        MichelettiScale scale({});
        WeightTexts texts;
        EXPECT_EQ(scale.Read(kWhole, texts), 0);
        // Reads of 32 bytes, each waiting 332 ms, until the clock's second has changed.
        EXPECT_GT(scale.ElapsedMs(), 0);
        // The second may change soon after the call starts, so the lower limit is just above zero.
        // At worst a read begins just before 1000 ms have passed and then runs its full 332 ms.
        EXPECT_LE(scale.ElapsedMs(), 1000 + 332);
    }
    {
        MichelettiScale scale({{Answer(1, "001234", "000100")}});
        // Queued before the call, the failure comes ahead of the answer that the SOH releases, so
        // the first read fails and the good answer is left unread.
        scale.Link().QueueFailure();
        WeightTexts texts;
        EXPECT_EQ(scale.Read(kThousandths, texts), 0);
        EXPECT_EQ(scale.ReadCalls(), 1);
        // Silence in thousandths also returns 0 but prints zeros; the empty net tells a failed
        // read apart from it.
        EXPECT_EQ(texts.net.Text(), "");  // nothing read, nothing scaled
    }
}

}  // namespace
}  // namespace dalvex
