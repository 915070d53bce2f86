/*
 * Checks two decoders of the same 30-byte frame, one taking only the gross and one taking gross
 * and net with the tare worked out between them, and then the reader that looks for such frames in
 * a stream. The parse tests pass whole and shortened frames directly. The reader test queues a
 * script of reads on a fake line and checks the texts, the number of reads and the simulated time
 * spent. The parsers return 2 for a decoded frame, 0 for a refused one and -1 for one that is not
 * complete yet.
 */
#include "decoders/epm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::ScriptedChannel;

// Four spaces, gross, three unused bytes, net, nine unused bytes: 30 bytes.
std::string Frame(const std::string& gross, const std::string& net = "0000000") {
    // The gross lies at offsets 4 to 10 and the net at 14 to 20. Both arguments must be seven
    // characters long to keep the frame at 30 bytes.
    return "    " + gross + " kg" + net + " kg gsx\r\n";
}

// The texts start full of 'X' with no NUL, so an empty text after a call proves that the decoder
// wrote it.
struct Texts {
    GuardedText gross{kWeightTextSize, 'X'};
    GuardedText tare{kWeightTextSize, 'X'};
    GuardedText net{kWeightTextSize, 'X'};

    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact();
    }
};

// The gross text is eight characters long: the space before the field and the seven of the field.
// Blanks in front become zeros and the point a comma, so "  12.345" with that extra space turns
// into "0012,345".
TEST(ParseSP2400, DecodesTheGrossText) {
    const struct {
        std::string frame;
        int result;
        const char* gross;
    } cases[] = {
        // The fourth space becomes '0'; the eighth character is the weight's last digit.
        {Frame("0123456"), 2, "00123456"},
        {Frame(" 12.345"), 2, "0012,345"},
        {Frame("-123456"), 0, ""},
        {Frame("012-456"), 0, ""},
        {Frame("01x3456"), 0, ""},
        // A last character that is no digit would make a gross that reads as no number.
        {Frame("012345 "), 0, ""},
        {Frame("01234.5"), 2, "001234,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        GuardedText gross(kWeightTextSize, 'X');
        // The copy holds exactly the frame's bytes, without the NUL a std::string keeps behind its
        // text.
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        ASSERT_EQ(frame.size(), 30u);
        EXPECT_EQ(ParseSP2400(frame.data(), frame.size(), gross.data()), c.result);
        EXPECT_EQ(gross.Text(), c.gross);
        EXPECT_TRUE(gross.GuardsIntact());
        // Until the frame's last byte has arrived it is not decoded.
        EXPECT_EQ(ParseSP2400(frame.data(), 29, gross.data()), -1);
    }
}

// The tare is gross minus net, written as a plain number without padding: 1234 - 1000 gives "234"
// and 1000 - 1234 gives "-234". Unlike the gross-only decoder, this one refuses a decimal point. A
// bad character in either field empties all three texts.
TEST(ParseSP4000, DecodesGrossNetAndTheTareBetweenThem) {
    const struct {
        std::string frame;
        int result;
        const char* gross;
        const char* tare;
        const char* net;
    } cases[] = {
        {Frame("0001234", "0001000"), 2, "0001234", "234", "0001000"},
        {Frame("   1234", "   1234"), 2, "0001234", "0", "0001234"},
        {Frame("0001000", "0001234"), 2, "0001000", "-234", "0001234"},
        {Frame("9999999", "0000000"), 2, "9999999", "9999999", "0000000"},
        {Frame("0012.34", "0001000"), 0, "", "", ""},
        {Frame("0001234", "00010,0"), 0, "", "", ""},
        {Frame("-001234", "0001000"), 0, "", "", ""},
        {Frame("0001234", "00x1000"), 0, "", "", ""},
        // Blank fields are no weight, not a stable zero.
        {Frame("       ", "       "), 0, "", "", ""},
        {Frame("0001234", "000100 "), 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        Texts texts;
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        EXPECT_EQ(ParseSP4000(frame.data(), frame.size(), texts.gross.data(), texts.tare.data(),
                              texts.net.data()),
                  c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_EQ(texts.tare.Text(), c.tare);
        EXPECT_EQ(texts.net.Text(), c.net);
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(
            ParseSP4000(frame.data(), 29, texts.gross.data(), texts.tare.data(), texts.net.data()),
            -1);
    }
}

// A silent 99-byte read lasts 399 ms and is followed by a 10 ms pause; the 2-second limit
// is passed after the fifth.
constexpr int64_t kSilentStepMs = kReadTotalConstantMs + 99 * kReadTotalMultiplierMs + 10;

// The reader looks for the run of four spaces that opens a frame, also when it is split between
// reads. In the stream caught in the middle, the rest of the first frame has no such run, so the
// second frame's 0002000 is the answer. On a silent line, four steps of 409 ms make 1636 ms, still
// under two seconds, and the fifth ends the call at 2045 ms.
TEST(ReadSP4000, FindsTheFrameInAStreamForAtMostTwoSeconds) {
    const std::string a = Frame("0001234", "0001000");
    const std::string b = Frame("0002000", "0001000");
    const struct {
        const char* what;
        LineScript reads;
        int result;
        const char* gross;
        int readCalls;
        int64_t elapsedMs;
    } cases[] = {
        {"one frame", {a}, 2, "0001234", 1, 0},
        {"the first of two", {a + b}, 2, "0001234", 1, 0},
        {"the stream caught in the middle", {a.substr(12) + b}, 2, "0002000", 1, 0},
        // A lone space before the frame does not hide it.
        {"a space and a letter before the frame", {" x" + a}, 2, "0001234", 1, 0},
        {"a frame split over two reads", {a.substr(0, 9), a.substr(9)}, 2, "0001234", 2, 0},
        {"the four spaces split over two reads",
         {"kg\r\n  ", "  0001234 kg0001000 kg gsx\r\n"},
         2,
         "0001234",
         2,
         0},
        {"empty read then a frame", {"", a}, 2, "0001234", 2, 10},
        {"a refused frame ends the call", {Frame("0001234", "-001000") + b}, 0, "", 1, 0},
        // A line that never sends a frame no longer holds the reader.
        {"silent line", {}, 0, "", 5, 5 * kSilentStepMs},
        {"failed read", {std::nullopt, a}, 0, "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        Texts texts;
        EXPECT_EQ(
            ReadSP4000(channel.line, 25, texts.gross.data(), texts.tare.data(), texts.net.data()),
            c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        // Every script that succeeds uses a net of 0001000, so one value serves them all.
        if (c.result == 2) {
            EXPECT_EQ(texts.net.Text(), "0001000");
        }
        if (c.result == 0) {
            // A call without a weight must clear the whole of each text, not just put a NUL at its
            // start. This holds for a refused frame, a silent line and a failed read alike.
            for (const GuardedText* text : {&texts.gross, &texts.tare, &texts.net}) {
                EXPECT_EQ(text->Bytes(), std::string(kWeightTextSize, '\0'));
            }
        }
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
    }
}

}  // namespace
}  // namespace dalvex
