/*
 * Checks how a model number leads to a decoder, both through ReadScale, which takes the address of
 * a port handle, and through the slot functions, which take the channel's line directly. A frame
 * is queued on a fake link, the call is made, and the result, the texts and in places the number
 * of reads are compared. Texts are filled with a known character beforehand where a test must tell
 * untouched from cleared. An unknown model leaves them as they were, whereas a closed port empties
 * them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "acquisition/channel.h"
#include "acquisition/handle_table.h"
#include "acquisition/line_settings.h"
#include "dalvex/Dalvex.h"
#include "decoders/guarded_text.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::GuardedText;
using testing::ScriptedChannel;

// A QMT continuous frame: code 2, kilograms, positive, stable, tare 100.
std::string QmtFrame(const std::string& weight) {
    // The weight has to be six digits to keep the tare in its place. It is read as the net, so
    // "001234" gives a gross of 1234 + 100 = 1334.
    return std::string(1, '\x02') + "20 " + weight + "000100\r";
}

struct WeightTexts {
    GuardedText gross{kWeightTextSize};
    GuardedText tare{kWeightTextSize};
    GuardedText net{kWeightTextSize};
    GuardedText unit{kUnitTextSize};

    void Fill(char c) {
        for (GuardedText* text : {&gross, &tare, &net, &unit}) text->Fill(c);
    }
    // Compares the full size of each text, so even a lone terminator written by a call that should
    // touch nothing is noticed.
    bool AllHold(char c) const {
        for (const GuardedText* text : {&gross, &tare, &net, &unit}) {
            if (text->Bytes() != std::string(text->size(), c)) return false;
        }
        return true;
    }
    // Needed beside AllHold, which looks at the texts themselves and not at the bytes around them.
    bool GuardsIntact() const {
        return gross.GuardsIntact() && tare.GuardsIntact() && net.GuardsIntact() &&
               unit.GuardsIntact();
    }
};

TEST(ReadScale, ModelsWithTheirOwnEntryAndUnknownNumbersTouchNothing) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    // kModelCount is the first number past the catalogue and -1 the last before it; the two
    // extremes catch a range check that overflows or tests one side.
    for (int32_t model : {9, 10, 11, 13, 21, 22, kModelCount, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(model);
        // A decodable frame is waiting in each round, so a call that wrongly reached the
        // continuous decoder would return 2 and fill the texts. The channel is shared by all
        // rounds, which lets one count at the end cover them all.
        channel.link->QueueRead(QmtFrame("001234"));
        WeightTexts texts;
        texts.Fill('k');
        EXPECT_EQ(ReadScale(&channel.handle, model, texts.gross.data(), texts.tare.data(),
                            texts.net.data(), texts.unit.data()),
                  0);
        EXPECT_TRUE(texts.AllHold('k'));
        EXPECT_EQ(ReadScaleSlot(channel.line, model, texts.gross.data(), texts.tare.data(),
                                texts.net.data(), texts.unit.data()),
                  0);
        EXPECT_TRUE(texts.AllHold('k'));
        EXPECT_TRUE(texts.GuardsIntact());
    }
    // Not a byte was asked of the line.
    EXPECT_EQ(channel.link->ReadCalls(), 0);
}

TEST(ReadScale, ReachesTheContinuousDecoderForItsThreeModels) {
    FakeClock clock;
    for (int32_t model : {0, 2, 3}) {
        SCOPED_TRACE(model);
        // A channel for each model keeps one round's leftovers from the next. The second frame is
        // queued after the first call has returned, so each call finds just its own weight, 1234
        // and then 42.
        ScriptedChannel channel(&clock);
        channel.link->QueueRead(QmtFrame("001234"));
        WeightTexts texts;
        texts.Fill('k');
        EXPECT_EQ(ReadScale(&channel.handle, model, texts.gross.data(), texts.tare.data(),
                            texts.net.data(), texts.unit.data()),
                  2);
        EXPECT_EQ(texts.gross.Text(), "00001334");
        EXPECT_EQ(texts.tare.Text(), "00000100");
        EXPECT_EQ(texts.net.Text(), "00001234");
        EXPECT_EQ(texts.unit.Text(), "kg");
        EXPECT_TRUE(texts.GuardsIntact());

        // The reader thread reaches the same decoder with its block of texts.
        channel.link->QueueRead(QmtFrame("000042"));
        ReadingTexts block;
        // Filling the block with a character other than null makes the string comparisons below
        // depend on terminators the decoder wrote itself.
        std::memset(&block, 'k', sizeof block);
        EXPECT_EQ(ReadModelSlot(channel.line, model, block), 2);
        EXPECT_STREQ(block.net, "00000042");
        EXPECT_STREQ(block.gross, "00000142");
        EXPECT_STREQ(block.unit, "kg");
        // Texts the model does not fill stay as they were.
        EXPECT_EQ(std::string(block.count, sizeof block.count),
                  std::string(sizeof block.count, 'k'));
    }
}

// Each call leaves out one required pointer and keeps the rest valid, with model 0, so the 0 can
// come from that argument alone.
TEST(ReadScale, RefusesMissingArgumentsWithoutReading) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    WeightTexts texts;
    EXPECT_EQ(ReadScale(nullptr, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                        texts.unit.data()),
              0);
    EXPECT_EQ(ReadScale(&channel.handle, 0, nullptr, texts.tare.data(), texts.net.data(),
                        texts.unit.data()),
              0);
    EXPECT_EQ(ReadScale(&channel.handle, 0, texts.gross.data(), nullptr, texts.net.data(),
                        texts.unit.data()),
              0);
    EXPECT_EQ(ReadScale(&channel.handle, 0, texts.gross.data(), texts.tare.data(), nullptr,
                        texts.unit.data()),
              0);
    EXPECT_EQ(channel.link->ReadCalls(), 0);

    // The unit may be left out.
    channel.link->QueueRead(QmtFrame("001234"));
    EXPECT_EQ(ReadScale(&channel.handle, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                        nullptr),
              2);
    EXPECT_EQ(texts.net.Text(), "00001234");
    EXPECT_TRUE(texts.GuardsIntact());
}

TEST(ReadScale, AClosedPortReadsNothing) {
    FakeClock clock;
    // The handle's value is copied out before the inner scope destroys the channel, leaving a
    // number that once named an open port.
    HANDLE stale = nullptr;
    {
        ScriptedChannel channel(&clock);
        stale = channel.handle;
    }
    WeightTexts texts;
    texts.Fill('k');
    EXPECT_EQ(ReadScale(&stale, 0, texts.gross.data(), texts.tare.data(), texts.net.data(),
                        texts.unit.data()),
              0);
    // The model is valid here, so the texts are cleared over their full size and a caller does not
    // go on showing the last weight.
    EXPECT_TRUE(texts.AllHold('\0'));
}

}  // namespace
}  // namespace dalvex
