// Every listening decoder of the other makers' indicators returns within a few seconds
// whatever the line does, and a stop (the link failing) ends it at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "acquisition/handle_table.h"
#include "decoders/line_script.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::BabblingLink;
using testing::FakeClock;
using testing::ScriptedChannel;

constexpr int32_t kListeningModels[] = {17, 18, 22, 23, 24, 25, 26};

int ReadOnce(int32_t model, Channel& channel) {
    ReadingTexts texts;
    std::memset(&texts, 0, sizeof texts);
    return ReadModelSlot(channel, model, texts);
}

TEST(ListeningDecoders, ReturnWithinAFewSecondsOnAnyLine) {
    const struct {
        const char* what;
        uint32_t perRead;
        int64_t msPerRead;
    } lines[] = {
        {"endless noise", 200, 50},
        {"a byte every 100 ms", 1, 100},
        // A frame start byte that never completes a frame: each of the formats' start bytes.
        {"endless bytes of no frame", 64, 20},
    };
    for (int32_t model : kListeningModels) {
        for (const auto& line : lines) {
            for (char noise : {'x', '\r', '\x01', '=', ' '}) {
                SCOPED_TRACE(::testing::Message()
                             << model << ", " << line.what << ", byte " << int(noise));
                FakeClock clock;
                BabblingLink link(clock, noise, line.perRead, line.msPerRead);
                Channel channel(link);
                EXPECT_LE(ReadOnce(model, channel), 0);
                EXPECT_LE(clock.ElapsedMs(), 3000);
            }
        }
    }
}

TEST(ListeningDecoders, AFailedReadEndsTheCallAtOnce) {
    for (int32_t model : kListeningModels) {
        SCOPED_TRACE(model);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        channel.link->Close();
        EXPECT_EQ(ReadOnce(model, channel.line), 0);
        EXPECT_EQ(channel.link->ReadCalls(), 1);
        EXPECT_LE(clock.ElapsedMs(), 10);
    }
}

}  // namespace
}  // namespace dalvex
