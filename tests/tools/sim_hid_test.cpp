// The USB HID scale the simulator plays: its reports read back with the library's decoder as
// the reader thread calls it (one report per read, as the HID link hands them out), and the
// zero report it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decoders/formats.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/settings.h"
#include "support/fake_link.h"

namespace dalvex::sim {
namespace {

// Matches rows by the address of their format descriptor, not by a model number, so renumbering
// the catalogue leaves the tests intact. It gives the first match, or null without one, so both
// tests assert on the result before they use it.
const SimModel* HidScale() {
    for (const SimModel& row : SimModels()) {
        if (row.row->format == &kHidPosFormat) return &row;
    }
    return nullptr;
}

TEST(SimHidScaleTest, DecoderReadsBackTheReports) {
    const SimModel* scale = HidScale();
    ASSERT_NE(scale, nullptr);
    ASSERT_TRUE(scale->continuous);
    // 6.5535 with 4 decimals is 65535 steps of 0.0001, the largest unsigned 16-bit number, so that
    // case sits at the edge of such a field.
    const struct {
        const char* commands;
        int result;
        const char* net;
        const char* unit;
    } cases[] = {
        {"d 0|w 1000", 2, "00001000", "kg"},
        {"d 3|w 12.345", 2, "0012,345", "kg"},
        {"d 4|w 6.5535|u lb", 2, "006,5535", "lb"},
        {"d 2|w 0", 2, "00000,00", "kg"},
        {"d 1|w 4.5|motion on", 1, "000004,5", "kg"},
        {"d 1|w -4.5", 3, "", ""},
        {"d 1|w 4.5|over on", 3, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        ScaleState state;
        std::string commands = c.commands;
        // Cuts the string at each '|'. After the last one find gives npos, which min turns into
        // the length; from then becomes length + 1 and the loop ends. "d 0|w 1000" gives 0..3,
        // then 4..10, then from is 11.
        for (std::size_t from = 0; from <= commands.size();) {
            const std::size_t end = std::min(commands.find('|', from), commands.size());
            const CommandResult applied =
                ApplyCommand(commands.substr(from, end - from), *scale, state);
            ASSERT_TRUE(applied.ok) << applied.text;
            from = end + 1;
        }
        const std::string report = scale->MakeProtocol()->Tick(state);
        ASSERT_EQ(report.size(), 6u);
        testing::ScriptedChannel channel;
        channel.link->QueueRead(report);
        ReadingTexts texts;
        // The cases with result 3 expect empty texts, so the struct must not start with stack
        // garbage.
        std::memset(&texts, 0, sizeof texts);
        EXPECT_EQ(ReadModelSlot(channel.line, scale->model, texts), c.result);
        EXPECT_STREQ(texts.net, c.net);
        EXPECT_STREQ(texts.unit, c.unit);
    }
}

TEST(SimHidScaleTest, TheZeroReportZeroesTheScaleAndIsAnsweredWithAReport) {
    const SimModel* scale = HidScale();
    ASSERT_NE(scale, nullptr);
    ScaleState state;
    state.weight = 1.5;
    state.decimals = 1;
    const auto protocol = scale->MakeProtocol();
    // Other output, and the zero report in two pieces.
    EXPECT_TRUE(protocol->Receive("\x05\x01", state).bytes.empty());
    EXPECT_EQ(state.weight, 1.5);
    EXPECT_TRUE(protocol->Receive("\x02", state).bytes.empty());
    // The same protocol object must get both pieces, since it has to remember the first 0x02.
    const Reply reply = protocol->Receive("\x02", state);
    EXPECT_EQ(state.weight, 0.0);
    // The length 6 is needed: the report ends in zero bytes, at which a plain literal would stop.
    EXPECT_EQ(reply.bytes, std::string("\x03\x02\x03\xFF\x00\x00", 6));  // at zero
}

}  // namespace
}  // namespace dalvex::sim
