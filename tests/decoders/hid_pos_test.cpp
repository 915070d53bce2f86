// The HID POS scale report: its parse over the reports of the table below, and its read, which
// takes one report per read of its link.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "decoders/formats.h"
#include "decoders/guarded_text.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::ScriptedChannel;

std::string Bytes(std::initializer_list<int> bytes) {
    std::string report;
    for (const int b : bytes) report += static_cast<char>(b);
    return report;
}

struct ReportCase {
    const char* what;
    std::string report;
    int result;
    const char* net;
    const char* unit;
};

const ReportCase kReports[] = {
    {"stable, g, 1000", Bytes({3, 4, 2, 0, 0xE8, 3}), 2, "00001000", "g "},
    {"stable, oz, 10^-1", Bytes({3, 4, 0x0B, 0xFF, 0x2D, 0}), 2, "000004,5", "oz"},
    {"at zero, lb", Bytes({3, 2, 0x0C, 0xFF, 0, 0}), 2, "000000,0", "lb"},
    {"in motion", Bytes({3, 3, 2, 0, 0xF4, 1}), 1, "00000500", "g "},
    {"under zero", Bytes({3, 5, 2, 0, 0, 0}), 3, "", ""},
    {"over the weight limit", Bytes({3, 6, 0x0C, 0xFF, 0, 0}), 3, "", ""},
    {"fault", Bytes({3, 1, 2, 0, 0, 0}), 0, "", ""},
    {"requires calibration", Bytes({3, 7, 3, 0xFD, 0, 0}), 0, "", ""},
    {"requires re-zeroing", Bytes({3, 8, 3, 0xFD, 0, 0}), 0, "", ""},
    {"stable, kg, 10^-3", Bytes({3, 4, 3, 0xFD, 0x39, 0x30}), 2, "0012,345", "kg"},
    {"positive exponent", Bytes({3, 4, 2, 1, 0x0C, 0}), 2, "00000120", "g "},
    {"largest weight, 10^-4", Bytes({3, 4, 3, 0xFC, 0xFF, 0xFF}), 2, "006,5535", "kg"},
    {"10^-7: too wide", Bytes({3, 4, 2, 0xF9, 1, 0}), -1, "", ""},
    {"10^-128: too wide", Bytes({3, 4, 2, 0x80, 1, 0}), -1, "", ""},
    {"10^127: too wide", Bytes({3, 4, 2, 0x7F, 1, 0}), -1, "", ""},
    {"status 9", Bytes({3, 9, 2, 0, 0, 0}), -1, "", ""},
    {"status 0", Bytes({3, 0, 2, 0, 0, 0}), -1, "", ""},
    {"five bytes", Bytes({3, 4, 2, 0, 0xE8}), -1, "", ""},
    {"report number 4", Bytes({4, 4, 2, 0, 0xE8, 3}), 2, "00001000", "g "},
    {"report number 1", Bytes({1, 4, 2, 0, 0xE8, 3}), -1, "", ""},
    {"bytes after the sixth", Bytes({3, 4, 2, 0, 0xE8, 3, 9, 9}), 2, "00001000", "g "},
    {"unit 0: no unit", Bytes({3, 4, 0, 0, 7, 0}), 2, "00000007", ""},
    {"unit 13: no unit", Bytes({3, 4, 13, 0, 7, 0}), 2, "00000007", ""},
    {"milligram", Bytes({3, 4, 1, 0, 7, 0}), 2, "00000007", "mg"},
    {"carat", Bytes({3, 4, 4, 0, 7, 0}), 2, "00000007", "ct"},
    {"tael", Bytes({3, 4, 5, 0, 7, 0}), 2, "00000007", "tl"},
    {"grain", Bytes({3, 4, 6, 0, 7, 0}), 2, "00000007", "gr"},
    {"pennyweight", Bytes({3, 4, 7, 0, 7, 0}), 2, "00000007", "dw"},
    {"metric ton", Bytes({3, 4, 8, 0, 7, 0}), 2, "00000007", "t "},
    {"avoir ton", Bytes({3, 4, 9, 0, 7, 0}), 2, "00000007", "tn"},
    {"troy ounce", Bytes({3, 4, 10, 0, 7, 0}), 2, "00000007", "ot"},
};

TEST(ParseHidScaleReport, DecodesTheReportTable) {
    for (const ReportCase& c : kReports) {
        SCOPED_TRACE(c.what);
        ReadingTexts texts{};
        // Earlier texts never survive a report that writes none.
        std::strcpy(texts.net, "99999999");
        std::strcpy(texts.unit, "zz");
        EXPECT_EQ(kHidPosFormat.parse(c.report, 0, texts), c.result);
        EXPECT_STREQ(texts.net, c.net);
        EXPECT_STREQ(texts.unit, c.unit);
    }
}

// The read over a link that hands out one report per read: the result of the parse, with a
// rejected report read as no reading; gross and tare are never filled.
TEST(ReadHidScale, ReadsOneReportPerRead) {
    for (const ReportCase& c : kReports) {
        SCOPED_TRACE(c.what);
        ScriptedChannel channel;
        channel.link->QueueRead(c.report);
        GuardedText net(kWeightTextSize, 'X'), unit(kUnitTextSize, 'X');
        EXPECT_EQ(ReadWithFormat(kHidPosFormat, channel.line, 0, {net.data(), unit.data()}),
                  c.result < 0 ? 0 : c.result);
        EXPECT_EQ(net.Text(), c.result < 0 ? "" : c.net);
        EXPECT_EQ(unit.Text(), c.result < 0 ? "" : c.unit);
        EXPECT_TRUE(net.GuardsIntact());
        EXPECT_TRUE(unit.GuardsIntact());
    }
}

TEST(ReadHidScale, NoReportOrAFailedLinkIsNoReading) {
    ScriptedChannel silent;
    ReadingTexts texts{};
    std::strcpy(texts.net, "00001000");
    EXPECT_EQ(kHidPosFormat.decoder.read(silent.line, 0, texts), 0);
    EXPECT_STREQ(texts.net, "");

    ScriptedChannel failing;
    failing.link->QueueFailure();
    EXPECT_EQ(kHidPosFormat.decoder.read(failing.line, 0, texts), 0);

    // A caller of ReadScale may leave the unit out.
    ScriptedChannel channel;
    channel.link->QueueRead(Bytes({3, 4, 2, 0, 0xE8, 3}));
    char net[kWeightTextSize] = {};
    EXPECT_EQ(ReadWithFormat(kHidPosFormat, channel.line, 0, {net, nullptr}), 2);
    EXPECT_STREQ(net, "00001000");
}

// The zero report goes out first; a report at the centre of zero within 2 s acknowledges it.
TEST(HidZeroCommand, IsAcknowledgedByAReportAtZero) {
    const std::string atZero = Bytes({3, 2, 3, 0xFD, 0, 0});
    const std::string stable = Bytes({3, 4, 3, 0xFD, 0x39, 0x30});
    const std::string moving = Bytes({3, 3, 3, 0xFD, 0x10, 0});
    const struct {
        const char* what;
        LineScript reads;
        CommandOutcome outcome;
    } cases[] = {
        {"at zero at once", {atZero}, CommandOutcome::kAcknowledged},
        {"after the weight settles", {stable, moving, atZero}, CommandOutcome::kAcknowledged},
        {"another report number at zero",
         {Bytes({1, 2, 3, 0, 0, 0}), atZero},
         CommandOutcome::kAcknowledged},
        {"never at zero", {stable, stable}, CommandOutcome::kNoAnswer},
        {"silent", {}, CommandOutcome::kNoAnswer},
        {"the link fails", {std::nullopt}, CommandOutcome::kNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        EXPECT_EQ(kHidPosFormat.sendCommand(channel.line, ScaleCommand::kZero), c.outcome);
        EXPECT_EQ(channel.link->Written(), "\x02\x02");
        // A silent scale is given its 2 s, no more than a read beyond.
        if (c.outcome == CommandOutcome::kNoAnswer && c.reads.empty()) {
            EXPECT_GE(clock.ElapsedMs(), 2000);
            EXPECT_LT(clock.ElapsedMs(), 2000 + 400);
        }
    }
    EXPECT_EQ(kHidPosFormat.commands, uint32_t{DALVEX_COMMAND_ZERO});
}

}  // namespace
}  // namespace dalvex
