/*
 * Checks the decoder of comma-separated text lines such as "ST,GS,+0001.234kg", first one line at
 * a time and then as a stream read through the catalogue. The line test covers the state, the kind
 * of weight, the value and the unit, and tells lines to skip from lines to refuse. The stream
 * tests check which line of those received counts, and how gross, tare and net are filled from it.
 * They run on each catalogue row of the format, since the rows share the decoder and differ in
 * their serial framing. The last test confirms that the reader only listens.
 */
#include "decoders/header_comma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/line_settings.h"
#include "decoders/catalogue_models.h"
#include "decoders/decoder_texts.h"
#include "decoders/model_catalog.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::LineScript;
using testing::ModelNamed;
using testing::ModelsOfFormat;
using testing::QueueScript;
using testing::ScriptedChannel;
using testing::WeightTexts;

// Two outcomes besides the weight results: a skipped line is of another kind and says nothing of
// the weight, while a tare line supplies a tare for a net that follows.
constexpr int kSkip = kLineSkipped;
constexpr int kTare = kTareLine;

TEST(HeaderCommaLine, ReadsEachFormOfTheLine) {
    // The header sets the result: ST gives 2, US 1, OL and UL 3, TL and EC 0. Weights come out as
    // eight characters, zero-padded behind a minus, so "+1.5" becomes "000001,5" and "-00183.96"
    // drops one leading zero to become "-0183,96". A value that needs more room, such as 1234.5678
    // with nine characters, is refused with -1 rather than cut.
    const struct {
        std::string line;
        int result;
        const char* weight;  // the weight text, or the tare text of a tare line
        WeightKind kind;
        const char* unit;
    } cases[] = {
        {"ST,GS,+0001.234kg", 2, "0001,234", WeightKind::kGross, "kg"},
        {"US,GS,+0001.236kg", 1, "0001,236", WeightKind::kGross, "kg"},
        {"ST,NT,-0000.500kg", 2, "-000,500", WeightKind::kNet, "kg"},
        {"ST,GS, 123.45,kg", 2, "00123,45", WeightKind::kGross, "kg"},
        {"ST,GS,-  12.5,lb", 2, "-00012,5", WeightKind::kGross, "lb"},
        {"ST,GS,     0.0,kg", 2, "000000,0", WeightKind::kGross, "kg"},
        {"ST,+0001.234 kg", 2, "0001,234", WeightKind::kUnknown, "kg"},
        {"US,-00183.96  g", 1, "-0183,96", WeightKind::kUnknown, "g "},
        {"ST,OK,+0001.234 kg", 2, "0001,234", WeightKind::kUnknown, "kg"},
        {"ST,GS,1\xC4,000013.5 kg", 2, "000013,5", WeightKind::kGross, "kg"},
        // A lamp byte with bit 7 only is still no weight.
        {"ST,GS,1\x80,000013.5 t", 2, "000013,5", WeightKind::kGross, "t "},
        {"ST,GS,+  12.345kg", 2, "0012,345", WeightKind::kGross, "kg"},
        {"01ST,GS,    12.5,kg", 2, "000012,5", WeightKind::kGross, "kg"},
        {"ST,G,+1.5kg", 2, "000001,5", WeightKind::kGross, "kg"},
        {"ST,N,+1.5kg", 2, "000001,5", WeightKind::kNet, "kg"},
        // The last identifier wins; fields of no known meaning are passed over.
        {"ST,NT,GS,+1.5kg", 2, "000001,5", WeightKind::kGross, "kg"},
        {"ST,XY,+1.5kg", 2, "000001,5", WeightKind::kUnknown, "kg"},
        // Control bytes anywhere are dropped: an STX before the line, the CR of CR LF.
        {"\x02ST,GS,+0001.234kg\r", 2, "0001,234", WeightKind::kGross, "kg"},
        {"ST,GS,+0001.234", 2, "0001,234", WeightKind::kGross, ""},
        // No weight is read for these states.
        {"OL,GS,        kg", 3, "", WeightKind::kUnknown, ""},
        {"OL,+9999999E+19", 3, "", WeightKind::kUnknown, ""},
        {"UL,GS,-0001.000kg", 3, "", WeightKind::kUnknown, ""},
        {"TL,GS,+0001.234kg", 0, "", WeightKind::kUnknown, ""},
        {"EC,E01", 0, "", WeightKind::kUnknown, ""},
        // Tare lines.
        {"ST,TR,+0000.500kg", kTare, "0000,500", WeightKind::kUnknown, ""},
        {"ST,PT,+0000.250kg", kTare, "0000,250", WeightKind::kUnknown, ""},
        {"ST,T,+0000.250kg", kTare, "0000,250", WeightKind::kUnknown, ""},
        // Lines of another kind: counts, totals, no or unknown header, a line cut at its start.
        {"QT,+00001234 PC", kSkip, "", WeightKind::kUnknown, ""},
        {"ST,+00001234 PC", kSkip, "", WeightKind::kUnknown, ""},
        {"ST,GS,12,pcs", kSkip, "", WeightKind::kUnknown, ""},
        {"ST,TW,+0012.000kg", kSkip, "", WeightKind::kUnknown, ""},
        {"ST,TN,+0000012", kSkip, "", WeightKind::kUnknown, ""},
        {"st,gs,+0001.234kg", kSkip, "", WeightKind::kUnknown, ""},
        {"XX,GS,+0001.234kg", kSkip, "", WeightKind::kUnknown, ""},
        {"T,GS,+0001.234kg", kSkip, "", WeightKind::kUnknown, ""},
        {"0001.234kg", kSkip, "", WeightKind::kUnknown, ""},
        {"", kSkip, "", WeightKind::kUnknown, ""},
        // Refused: no weight, a value that is no number or too wide, two lines glued by a CR.
        {"ST,GS,kg", -1, "", WeightKind::kUnknown, ""},
        {"ST,GS,+12a4kg", -1, "", WeightKind::kUnknown, ""},
        {"ST,GS,+1.2.3kg", -1, "", WeightKind::kUnknown, ""},
        {"ST,GS,+1234.5678kg", -1, "", WeightKind::kUnknown, ""},
        {"ST,GS,+0001.234kg\rST,GS,+0002.000kg", -1, "", WeightKind::kUnknown, ""},
        {"ST," + std::string(300, '1'), -1, "", WeightKind::kUnknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The texts start empty and the kind unknown, so the empty expectations of skipped and
        // refused lines also mean that nothing was left behind in them.
        char weight[kWeightTextSize] = {};
        char tare[kWeightTextSize] = {};
        char unit[kUnitTextSize] = {};
        WeightKind kind = WeightKind::kUnknown;
        EXPECT_EQ(ParseHeaderCommaLine(c.line, weight, kind, unit, tare), c.result);
        // A tare line puts its value in the tare text, and the weight text must then stay empty,
        // or the tare could be taken for a reading.
        EXPECT_STREQ(c.result == kTare ? tare : weight, c.weight);
        if (c.result == kTare) {
            EXPECT_STREQ(weight, "");
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(unit, c.unit);
    }
}

// Both rows of the format: the line framings differ, the decoder does not.
std::vector<int32_t> Rows() { return ModelsOfFormat(kHeaderCommaFormat); }

// The comparison with Rows() fixes both the members of the format and their order. A third row in
// the catalogue would fail here and needs a framing check of its own, though the stream test below
// would pick it up by itself.
TEST(HeaderCommaRows, TwoLineFramings) {
    const int32_t plain = ModelNamed("ASCII ST,GS - Continuo");
    const int32_t sevenBits = ModelNamed("ASCII ST,GS - Continuo 7E1");
    EXPECT_EQ(Rows(), (std::vector<int32_t>{plain, sevenBits}));
    const SerialFraming a = FramingOf(plain);
    const SerialFraming b = FramingOf(sevenBits);
    // Data bits, parity and stop bits are compared as one list, so a failure prints all three.
    EXPECT_EQ((std::vector<int>{a.dataBits, a.parity, a.stopBits}),
              (std::vector<int>{8, kParityNone, kOneStopBit}));
    EXPECT_EQ((std::vector<int>{b.dataBits, b.parity, b.stopBits}),
              (std::vector<int>{7, kParityEven, kOneStopBit}));
}

struct Reading {
    int result;
    std::vector<std::string> texts;  // gross, tare, net, unit
    int reads;
};

// Every call gets a fresh clock, channel and set of texts, so no bytes or tare carry over from one
// case to the next.
Reading Read(int32_t model, const LineScript& script) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    QueueScript(*channel.link, script);
    WeightTexts texts;
    // The texts hold content from before the call, so a case that expects empty texts shows that
    // the reader cleared them.
    texts.SetPrevious();
    const int result = ReadScaleSlot(channel.line, model, texts.gross.data(), texts.tare.data(),
                                     texts.net.data(), texts.unit.data());
    EXPECT_TRUE(texts.Sound());
    return {result, texts.All(), channel.link->ReadCalls()};
}

// The newest complete line that gives a reading wins, even over an older weight when it is an
// overload; skipped, refused and unfinished lines fall back to the one before. A gross line fills
// gross and net alike and a zero tare with the same number of decimals. A net line fills only the
// net unless a tare line came before it: 1.000 net and 0.500 tare give a gross of 1.500. Without
// an identifier, the value goes to the net alone.
TEST(ReadHeaderComma, TheNewestCompleteLineThatIsAReadingCounts) {
    const std::vector<std::string> none = {"", "", "", ""};
    // A line counts as complete at its LF, with or without a CR; a CR alone ends nothing. While no
    // reading is found the call goes on to its fourth read, so the count is 4 for noise, counts or
    // silence, but a failed read stops it there and then, even with a good line queued behind.
    const struct {
        const char* what;
        LineScript script;
        Reading reading;
    } cases[] = {
        {"gross", {"ST,GS,+0001.234kg\r\n"}, {2, {"0001,234", "0000,000", "0001,234", "kg"}, 1}},
        {"in motion",
         {"US,GS,+0001.236kg\r\n"},
         {1, {"0001,236", "0000,000", "0001,236", "kg"}, 1}},
        {"net", {"ST,NT,-0000.500kg\r\n"}, {2, {"", "", "-000,500", "kg"}, 1}},
        {"overload", {"OL,GS,        kg\r\n"}, {3, none, 1}},
        {"no identifier", {"ST,+0001.234 kg\r\n"}, {2, {"", "", "0001,234", "kg"}, 1}},
        {"grams", {"US,-00183.96  g\r\n"}, {1, {"", "", "-0183,96", "g "}, 1}},
        {"overload with a value", {"OL,+9999999E+19\r\n"}, {3, none, 1}},
        {"checkweighing", {"ST,OK,+0001.234 kg\r\n"}, {2, {"", "", "0001,234", "kg"}, 1}},
        {"comma before the unit",
         {"ST,GS,     0.0,kg\r\n"},
         {2, {"000000,0", "000000,0", "000000,0", "kg"}, 1}},
        {"lamp byte",
         {"ST,GS,1\xC4,000013.5 kg\r\n"},
         {2, {"000013,5", "000000,0", "000013,5", "kg"}, 1}},
        {"a tare line before the net",
         {"ST,TR,+0000.500kg\r\nST,NT,+0001.000kg\r\n"},
         {2, {"0001,500", "0000,500", "0001,000", "kg"}, 1}},
        {"the newest tare line",
         {"ST,TR,+0000.100kg\r\nST,TR,+0000.500kg\r\nST,NT,+0001.000kg\r\n"},
         {2, {"0001,500", "0000,500", "0001,000", "kg"}, 1}},
        {"a tare line after the net is not its tare",
         {"ST,NT,+0001.000kg\r\nST,TR,+0000.500kg\r\n"},
         {2, {"", "", "0001,000", "kg"}, 1}},
        {"spaces after the sign",
         {"ST,GS,+  12.345kg\r\n"},
         {2, {"0012,345", "0000,000", "0012,345", "kg"}, 1}},
        {"device address",
         {"01ST,GS,    12.5,kg\r\n"},
         {2, {"000012,5", "000000,0", "000012,5", "kg"}, 1}},
        {"the newest of three",
         {"ST,GS,+0001.234kg\r\nUS,GS,+0001.236kg\r\nST,GS,+0001.240kg\r\n"},
         {2, {"0001,240", "0000,000", "0001,240", "kg"}, 1}},
        {"the newest that is a reading",
         {"ST,GS,+0001.234kg\r\nQT,+00001234 PC\r\nST,GS,+12a4kg\r\nST,GS,+00"},
         {2, {"0001,234", "0000,000", "0001,234", "kg"}, 1}},
        {"overload newer than a weight",
         {"ST,GS,+0001.234kg\r\nOL,GS,        kg\r\n"},
         {3, none, 1}},
        {"a line cut by the start of the call",
         {"0001.234kg\r\nST,GS,+0002.000kg\r\n"},
         {2, {"0002,000", "0000,000", "0002,000", "kg"}, 1}},
        {"only the cut line", {"GS,+0001.234kg\r\n"}, {0, none, 4}},
        {"a line over two reads",
         {"ST,GS,+00", "01.234kg\r\n"},
         {2, {"0001,234", "0000,000", "0001,234", "kg"}, 2}},
        {"LF without CR",
         {"ST,GS,+0001.234kg\n"},
         {2, {"0001,234", "0000,000", "0001,234", "kg"}, 1}},
        {"CR without LF", {"ST,GS,+0001.234kg\r"}, {0, none, 4}},
        {"counts only", {"QT,+00001234 PC\r\n", "QT,+00001234 PC\r\n"}, {0, none, 4}},
        {"noise", {std::string(128, '\x7F'), std::string(128, ',')}, {0, none, 4}},
        {"silence", {}, {0, none, 4}},
        {"a failed read", {std::nullopt, "ST,GS,+0001.234kg\r\n"}, {0, none, 1}},
        {"a failed read after a partial line", {"ST,GS,+00", std::nullopt}, {0, none, 2}},
    };
    for (const int32_t model : Rows()) {
        for (const auto& c : cases) {
            // The model number belongs in the trace because each case runs once for every row.
            SCOPED_TRACE(std::string(c.what) + ", model " + std::to_string(model));
            const Reading got = Read(model, c.script);
            // The parts are compared one by one, so a failure tells a wrong result from wrong
            // texts or a wrong number of reads.
            EXPECT_EQ(got.result, c.reading.result);
            EXPECT_EQ(got.texts, c.reading.texts);
            EXPECT_EQ(got.reads, c.reading.reads);
        }
    }
}

// The scale transmits on its own, so one queued line must be enough for a reading and nothing may
// be written to it. The null unit also shows that a caller may leave that text out and still get
// the weight.
TEST(ReadHeaderComma, SendsNothing) {
    ScriptedChannel channel;
    channel.link->QueueRead("ST,GS,+0001.234kg\r\n");
    WeightTexts texts;
    EXPECT_EQ(ReadScaleSlot(channel.line, Rows().front(), texts.gross.data(), texts.tare.data(),
                            texts.net.data(), nullptr),
              2);
    EXPECT_EQ(texts.net.Text(), "0001,234");
    EXPECT_EQ(channel.link->Written(), "");
}

}  // namespace
}  // namespace dalvex
