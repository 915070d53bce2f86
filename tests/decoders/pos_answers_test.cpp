// The two answers of POS scales to a weight request: each example answer read through the
// decoder over a line that answers every request, and the timing of attempts on a line driven
// by the test's clock.
#include "decoders/pos_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/channel.h"
#include "decoders/decoder_texts.h"
#include "decoders/formats.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::TimedLine;
using testing::WeightTexts;

using Read = int (*)(Channel&, int32_t, char*, char*, char*, char*);

// Both lists are in the order gross, tare, net, unit. The previous texts are loaded before a read,
// so an expected kPrevious means the decoder wrote nothing, while kEmpty means it cleared all four
// texts. A decoder that merely returned early would show 0009,999 where a cleared text is
// expected.
const std::vector<std::string> kPrevious = {"0009,999", "0000,111", "0009,888", "lb"};
const std::vector<std::string> kEmpty = {"", "", "", ""};

// The texts are compared whatever the result is, so a row with result 0 or 3 also states what the
// caller's buffers hold afterwards.
struct Example {
    const char* name;
    std::string answer;
    int result;
    std::vector<std::string> texts;  // gross, tare, net, unit
};

// Reads once over a line on which the scale answers each request with `answer` at once.
int ReadAnswering(Read read, const std::string& request, const std::string& answer,
                  WeightTexts& texts, std::string* written = nullptr) {
    // The clock comes first because the line is built on it, and the line because the channel is
    // built on it. All three live for one read, so no time or bytes pass from one example to the
    // next.
    FakeClock clock;
    TimedLine line(clock);
    // The handler answers only when a single write equals the whole request. A decoder that sent
    // 'W' and CR in two writes, or a wrong byte, would meet silence and fail its example.
    line.OnWrite([&](const std::string& bytes, TimedLine& l) {
        if (bytes == request) l.ArriveAt(l.NowMs(), answer);
    });
    Channel channel(line);
    const int result = read(channel, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                            texts.unit.data());
    // Copied out here because the line ends with this function. The caller needs the bytes sent as
    // well as the result.
    if (written != nullptr) *written = line.Written();
    return result;
}

// Runs one decoder over a table of answers. The ASSERT on the bytes sent returns from this helper
// at the first example where nothing was written, so the examples after it are then not run. The
// EXPECT lines let the loop go on, and the streamed name tells which row failed.
void ExpectExamples(Read read, const std::string& request, const std::vector<Example>& examples) {
    for (const Example& e : examples) {
        WeightTexts texts;
        // Set before each read, since without old values an untouched text and a cleared one would
        // look the same.
        texts.SetPrevious(kPrevious);
        std::string written;
        EXPECT_EQ(ReadAnswering(read, request, e.answer, texts, &written), e.result) << e.name;
        EXPECT_EQ(texts.All(), e.texts) << e.name;
        EXPECT_TRUE(texts.Sound()) << e.name;
        // Every attempt sends the request alone (never a CR after the 8217 'W').
        ASSERT_FALSE(written.empty()) << e.name;
        // Steps through the bytes by the length of the request: "W\rW\r" is checked at 0 and at 2.
        // The number of attempts is left open here, because an answer that can't be decoded may be
        // asked for again; the silent-scale test fixes that number.
        for (std::size_t at = 0; at < written.size(); at += request.size()) {
            EXPECT_EQ(written.substr(at, request.size()), request) << e.name;
        }
        EXPECT_EQ(written.size() % request.size(), 0u) << e.name;
    }
}

// Weights become eight characters with a decimal comma and the answer's decimals: "0012.34" gives
// "00012,34", and a sign stays in front of the added zeros. Flags are bits of the status digits:
// '1' in the first byte is motion, '2' at zero. In the second, '2' is over and '1' under. Bit 2 of
// the third byte marks net ('4', or 't' when a fourth follows); clear, as in A8, gross equals net
// and tare is zero. With two status bytes only the net is filled. Motion with a weight (A9) still
// writes the net; without one (A3) the old texts stay.
TEST(ReadNciPos, DecodesTheExampleAnswers) {
    ExpectExamples(
        ReadNciPos, "W\r",
        {
            {"A1 'S', at zero", "\n00.000LB\r\nS20\r\x03", 2, {"", "", "0000,000", "lb"}},
            {"A2 no 'S'", "\n0012.34lb\r\n00\r\x03", 2, {"", "", "00012,34", "lb"}},
            {"A3 motion, no weight", "\nS10\r\x03", 1, kPrevious},
            {"A4 over", "\nS02\r\x03", 3, kEmpty},
            {"A5 under", "\nS01\r\x03", 3, kEmpty},
            {"A6 status only, no flag", "\nS00\r\x03", 3, kEmpty},
            {"A7 net", "\n0001.50kg\r\n0p4\r\x03", 2, {"", "", "00001,50", "kg"}},
            {"A8 gross", "\n0001.50kg\r\n0p0\r\x03", 2, {"00001,50", "00000,00", "00001,50", "kg"}},
            {"A9 weight in motion", "\n0012.34lb\r\n10\r\x03", 1, {"", "", "00012,34", "lb"}},
            {"A10 '?'", "\n?\r\x03", 0, kEmpty},
            {"A10 '?' and a space", "\n? \r\x03", 0, kEmpty},
            {"A11 '^' over", "\n^^^^^^^^lb\r\n0rp0\r\x03", 3, kEmpty},
            {"A12 RAM error", "\nS40\r\x03", 0, kEmpty},
            {"A13 lb-oz", "\n 1lb 04.5oz\r\n00\r\x03", 0, kEmpty},
            {"A14 noise first",
             std::string("\x00\x7F", 2) + "\n  1.25kg\r\nS00\r\x03",
             2,
             {"", "", "00001,25", "kg"}},
            {"noise line with an LF first",
             "\nxx\n  1.25kg\r\nS00\r\x03",
             2,
             {"", "", "00001,25", "kg"}},
            {"four status bytes, net", "\n0001.50kg\r\n0pt0\r\x03", 2, {"", "", "00001,50", "kg"}},
            {"initial zero error in byte 3", "\n0001.50kg\r\n0p8\r\x03", 0, kEmpty},
            {"ROM error", "\nS04\r\x03", 0, kEmpty},
            {"status byte 0x20", "\n0001.50kg\r\n0 \r\x03", 0, kEmpty},
            {"status byte 'A'", "\nSA0\r\x03", 0, kEmpty},
            {"one status byte", "\nS0\r\x03", 0, kEmpty},
            {"parity bit kept", "\n0012.34lb\r\n\xB0\xB0\r\x03", 2, {"", "", "00012,34", "lb"}},
            {"upper-case unit", "\n0012.34KG\r\n00\r\x03", 2, {"", "", "00012,34", "kg"}},
            {"negative on the display", "\n-001.25kg\r\n00\r\x03", 2, {"", "", "-0001,25", "kg"}},
            {"eight characters", "\n1234.567kg\r\n00\r\x03", 2, {"", "", "1234,567", "kg"}},
            {"too wide", "\n12345.678kg\r\n00\r\x03", 0, kEmpty},
            {"underscores under", "\n________lb\r\n00\r\x03", 3, kEmpty},
            {"dashes, zero-point error", "\n--------lb\r\n00\r\x03", 0, kEmpty},
            {"counting", "\n   12pcs\r\n00\r\x03", 0, kEmpty},
            {"percent", "\n  12.5%\r\n00\r\x03", 0, kEmpty},
            {"weight line without CR", "\n0012.34lb\nS00\r\x03", 0, kEmpty},
        });
}

// A trailing 'N' marks a net weight, so gross and tare are empty; without it gross equals net and
// tare is zero with the same decimals. After '?' comes one status byte: 'A' (0x41) has bit 0 for
// motion, 'B' (0x42) bit 1 for over, 'D' (0x44) bit 2 for under, 'H' (0x48) bit 3. 'a' is 'A' with
// bit 5, which changes nothing, and '1' (0x31) lacks bit 6, so it is no status. STX stands in its
// own literal before a digit because a hex escape would take in the hex digits that follow it.
TEST(ReadPos8217, DecodesTheExampleAnswers) {
    ExpectExamples(ReadPos8217, "W",
                   {
                       {"B1 gross",
                        "\x02"
                        "012.34\r",
                        2,
                        {"00012,34", "00000,00", "00012,34", ""}},
                       {"B2 net",
                        "\x02"
                        "01.234N\r",
                        2,
                        {"", "", "0001,234", ""}},
                       {"B3 spaces", "\x02 1.234\r", 2, {"0001,234", "0000,000", "0001,234", ""}},
                       {"B4 motion", "\x02?A\r", 1, kPrevious},
                       {"B5 over", "\x02?B\r", 3, kEmpty},
                       {"B6 under zero", "\x02?D\r", 3, kEmpty},
                       {"B7 motion, bit 5", "\x02?a\r", 1, kPrevious},
                       {"B8 outside zero capture", "\x02?H\r", 0, kEmpty},
                       {"B9 bit 6 clear", "\x02?1\r", 0, kEmpty},
                       {"B10 with a unit",
                        "\x02"
                        "0001.5kg\r",
                        2,
                        {"000001,5", "000000,0", "000001,5", "kg"}},
                       {"STX '?' CR", "\x02?\r", 0, kEmpty},
                       {"a noise STX first",
                        "\x02zz\x02"
                        "012.34\r",
                        2,
                        {"00012,34", "00000,00", "00012,34", ""}},
                       {"noise before STX",
                        "12\r\x02"
                        "01.234N\r",
                        2,
                        {"", "", "0001,234", ""}},
                       {"parity bit kept", "\x82?\xC1\x8D", 1, kPrevious},
                       {"upper-case unit",
                        "\x02"
                        "0001.5KG\r",
                        2,
                        {"000001,5", "000000,0", "000001,5", "kg"}},
                       {"not a number",
                        "\x02"
                        "01.2.3\r",
                        0, kEmpty},
                       {"empty", "\x02\r", 0, kEmpty},
                   });
}

// What one call sends and how long it takes when the scale never answers.
TEST(PosAnswers, ASilentScaleIsAskedThreeTimesASecondApart) {
    struct Case {
        Read read;
        const char* requests;
    };
    // Both decoders share the same timing. Only the request differs: "W\r" takes two bytes, so
    // three attempts write six bytes, against three for "W".
    for (const Case& c : {Case{ReadNciPos, "W\rW\rW\r"}, Case{ReadPos8217, "WWW"}}) {
        FakeClock clock;
        TimedLine line(clock);
        // No write handler is set on this line, so every request goes unanswered and time passes
        // only through the reads that run out.
        Channel channel(line);
        WeightTexts texts;
        // With old texts in place, the later comparison with kEmpty shows that giving up clears
        // them and doesn't leave a stale weight behind.
        texts.SetPrevious(kPrevious);
        EXPECT_EQ(c.read(channel, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                         texts.unit.data()),
                  0);
        EXPECT_EQ(line.Written(), c.requests);
        EXPECT_EQ(texts.All(), kEmpty);
        // Three attempts of at least 1000 ms; each ends at the first check past its limit, a
        // quiet read being the line's read time-out.
        EXPECT_GE(clock.ElapsedMs(), 3000);
        // Each attempt may overrun its 1000 ms by one quiet read begun just before the limit, and
        // by 1 ms. The final 1 is there because the comparison is strict.
        EXPECT_LT(clock.ElapsedMs(), 3 * (1000 + kReadTotalConstantMs + 1) + 1);
    }
}

// The two cases lie on either side of the 1000 ms limit of one attempt. At 900 ms both lines
// belong to the first attempt and decode as example A2 does. At 1200 ms the status line comes
// during the second attempt and gives 3, as A6 does, which shows that the weight line of the first
// attempt is not joined to it.
TEST(ReadNciPos, AnAnswerSplitOverTimeIsTakenWithinTheSecondAndAskedAgainAfterIt) {
    struct Case {
        int64_t statusAtMs;
        int result;
        std::string written;
    };
    // The weight line comes at once, the status line (and ETX) later.
    for (const Case& c : {Case{900, 2, "W\r"}, Case{1200, 3, "W\rW\r"}}) {
        FakeClock clock;
        TimedLine line(clock);
        line.OnWrite([&](const std::string&, TimedLine& l) {
            // The write being handled is already counted: the size is 2 at the first "W\r" and 4
            // at the second. Without this stop the second request would get a fresh weight line
            // and the late case would no longer give 3.
            if (l.Written().size() > 2) return;  // answers the first request only
            l.ArriveAt(l.NowMs(), "\n0012.34lb\r");
            // The LF that opens the status line is held back with it, so the first piece ends at
            // the CR of the weight line and the two pieces together make one whole answer.
            l.ArriveAt(l.NowMs() + c.statusAtMs, "\n00\r\x03");
        });
        Channel channel(line);
        WeightTexts texts;
        EXPECT_EQ(ReadNciPos(channel, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                             texts.unit.data()),
                  c.result)
            << c.statusAtMs;
        EXPECT_EQ(line.Written(), c.written) << c.statusAtMs;
        // Past the second the request is sent again, and the rest of the late answer (its
        // status line alone, no flag: out of range) is taken as the answer to it.
        EXPECT_EQ(texts.net.Text(), c.result == 2 ? "00012,34" : "") << c.statusAtMs;
    }
}

TEST(PosAnswers, AFailedReadEndsTheCallAtOnce) {
    for (const Read read : {ReadNciPos, ReadPos8217}) {
        FakeClock clock;
        TimedLine line(clock);
        // Closed before the call, so the first read fails rather than running out. The decoder has
        // to tell this from silence, which it answers with more attempts.
        line.Close();
        Channel channel(line);
        WeightTexts texts;
        texts.SetPrevious(kPrevious);
        // The null unit also checks that clearing the texts on failure skips a text the caller did
        // not pass.
        EXPECT_EQ(
            read(channel, 0, texts.gross.data(), texts.tare.data(), texts.net.data(), nullptr), 0);
        EXPECT_EQ(texts.net.Text(), "");
        // Less than the length of one attempt, so a failed read is neither waited out nor tried
        // again.
        EXPECT_LT(clock.ElapsedMs(), 1000);
    }
}

TEST(PosAnswers, ZeroIsAcknowledgedRefusedOrUnanswered) {
    struct Case {
        const FrameFormat* format;
        const char* name;
        std::vector<std::string> answers;  // arriving at once after the command
        CommandOutcome outcome;
    };
    using enum CommandOutcome;
    // For NCI the digit '2' in the first status byte acknowledges. '1' lacks that bit, and '6' has
    // it but also the error bit of '4', so both are refusals. For 8217 a status with bit 6 and no
    // fault bit acknowledges: '@' (0x40), '`' (0x60) and 'P' (0x50). A weight answer is passed
    // over even when its own status says zero, because it may belong to an earlier request; alone
    // it counts as no answer.
    const Case cases[] = {
        {&kNciPosFormat, "at zero", {"\nS20\r\x03"}, kAcknowledged},
        {&kNciPosFormat, "at zero, no 'S'", {"\n20\r\x03"}, kAcknowledged},
        {&kNciPosFormat, "ignored: no zero flag", {"\nS10\r\x03"}, kRefused},
        {&kNciPosFormat, "not understood", {"\n?\r\x03"}, kRefused},
        {&kNciPosFormat, "device error", {"\nS60\r\x03"}, kRefused},
        {&kNciPosFormat,
         "a late weight answer first",
         {"\n0012.34lb\r\n00\r\x03", "\nS20\r\x03"},
         kAcknowledged},
        {&kNciPosFormat, "silence", {}, kNoAnswer},
        {&kNciPosFormat, "a weight answer only", {"\n0000.00lb\r\n20\r\x03"}, kNoAnswer},
        {&kPos8217Format, "centre of zero", {"\x02?P\r"}, kAcknowledged},
        {&kPos8217Format, "stable, bit 5 set", {"\x02?`\r"}, kAcknowledged},
        {&kPos8217Format, "in motion", {"\x02?A\r"}, kRefused},
        {&kPos8217Format, "outside the capture range", {"\x02?H\r"}, kRefused},
        {&kPos8217Format,
         "a late weight answer first",
         {"\x02"
          "012.34\r",
          "\x02?@\r"},
         kAcknowledged},
        {&kPos8217Format, "bit 6 clear only", {"\x02?1\r"}, kNoAnswer},
        {&kPos8217Format, "silence", {}, kNoAnswer},
    };
    for (const Case& c : cases) {
        // A fatal check, since sending a command the format does not offer would make the rest of
        // the case meaningless.
        ASSERT_NE(c.format->commands & DALVEX_COMMAND_ZERO, 0u);
        EXPECT_EQ(c.format->commands & DALVEX_COMMAND_TARE, 0u);
        // The formats are told apart by address, so the table must point at the two global objects
        // and not at copies.
        const std::string command = c.format == &kNciPosFormat ? "Z\r" : "Z";
        FakeClock clock;
        TimedLine line(clock);
        line.OnWrite([&](const std::string& bytes, TimedLine& l) {
            if (bytes != command) return;
            // All answers get the same arrival time and are delivered in table order, so the
            // decoder finds the late weight answer ahead of the status.
            for (const std::string& answer : c.answers) l.ArriveAt(l.NowMs(), answer);
        });
        Channel channel(line);
        EXPECT_EQ(c.format->sendCommand(channel, ScaleCommand::kZero), c.outcome) << c.name;
        // The command goes out once even when nothing comes back, unlike the weight request, which
        // is repeated. A second zero command could act on the scale twice.
        EXPECT_EQ(line.Written(), command) << c.name;
        // Within the second for the answer and the read in progress then.
        EXPECT_LT(clock.ElapsedMs(), 1000 + kReadTotalConstantMs + 2) << c.name;
    }
}

}  // namespace
}  // namespace dalvex
