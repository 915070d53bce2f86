// One suite over every decoder the model catalogue reaches: whatever arrives on the line
// (noise, frames cut short, frames with bytes changed, a failing link), a decoder returns a
// result code from -1 to 3, writes nothing outside the texts it was given, touches no text
// its model does not fill, and leaves each of its texts terminated.
//
// Rows and sample frames come from the catalogue and the frame formats it points at, so a
// decoder added there is covered without a change here. Sample frames make the mutated and
// truncated inputs realistic.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/guarded_text.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::QueueScript;
using testing::ScriptedChannel;

// What the line delivers to one call: one entry per read, nullopt for a failing read; the
// line is silent afterwards.

class InputMaker {
  public:
    explicit InputMaker(uint32_t seed) : random_(seed) {}

    // 0 to n-1.
    int Below(std::size_t n) {
        return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(random_);
    }

    // Bytes that look like frames as often as like noise.
    std::string Bytes(std::size_t n) {
        static const char kFrameBytes[] = "\x02\x03\x05\x06\x15\r\n\0 0123456789.,-+SINkglbPL:=";
        static const std::string alphabet(kFrameBytes, sizeof kFrameBytes - 1);
        std::string bytes(n, '\0');
        const bool noise = Below(2) == 0;
        for (char& c : bytes) {
            c = noise ? static_cast<char>(Below(256)) : alphabet[Below(alphabet.size())];
        }
        return bytes;
    }

    LineScript Random() {
        LineScript script;
        for (int reads = 1 + Below(5); reads > 0; --reads) {
            const int kind = Below(10);
            if (kind == 0) {
                script.push_back(std::nullopt);
            } else if (kind == 1) {
                script.push_back(std::string());
            } else {
                script.push_back(Bytes(1 + Below(200)));
            }
        }
        return script;
    }

    // A run of the sample with a few bytes changed, cut anywhere.
    LineScript Mutated(const std::string& sample) {
        std::string bytes;
        for (int copies = 1 + Below(4); copies > 0; --copies) bytes += sample;
        for (int changes = 1 + Below(3); changes > 0; --changes) {
            bytes[Below(bytes.size())] = Bytes(1)[0];
        }
        bytes.resize(1 + Below(bytes.size()));
        return {bytes};
    }

  private:
    std::mt19937 random_;
};

constexpr TextRole kAllRoles[] = {
    TextRole::kGross,         TextRole::kTare,
    TextRole::kNet,           TextRole::kUnit,
    TextRole::kCount,         TextRole::kProductCode,
    TextRole::kUnitPrice,     TextRole::kTotalPrice,
    TextRole::kAverageWeight, TextRole::kManufactureDate,
    TextRole::kExpiryDate,
};
static_assert(std::size(kAllRoles) == kTextRoleCount);

// The texts a model fills: those of its format's roles.
uint32_t FilledBy(const ModelInfo& info) { return TextsOf(*info.format); }

constexpr char kUntouched = 'k';

// A text the decoder fills starts empty (a decoder that restores earlier values then
// restores an empty text); one it does not fill holds kUntouched and must keep it.
void Prepare(GuardedText& text, bool filled) { text.Fill(filled ? '\0' : kUntouched); }

void Verify(const GuardedText& text, bool filled, const char* name) {
    EXPECT_TRUE(text.GuardsIntact()) << "written outside the " << name << " text";
    if (filled) {
        EXPECT_TRUE(text.Terminated()) << name << " text not terminated";
    } else {
        EXPECT_EQ(text.Bytes(), std::string(text.size(), kUntouched)) << name << " touched";
    }
}

ScriptedChannel& Load(ScriptedChannel& channel, const LineScript& script) {
    QueueScript(*channel.link, script);
    return channel;
}

// Calls the decoder of `model` the way its callers do: through the dispatch with four
// guarded texts when it is reached by ReadScale, and always as the reader thread does, with
// a block of texts that sits between guard bytes.
int CallDecoder(int32_t model, const LineScript& script, FakeClock& clock) {
    const ModelInfo& info = *FindModel(model);
    const uint32_t filled = FilledBy(info);
    int result = 0;
    if (info.format->decoder.dispatch != nullptr) {
        ScriptedChannel channel(&clock);
        Load(channel, script);
        GuardedText gross(kWeightTextSize), tare(kWeightTextSize), net(kWeightTextSize),
            unit(kUnitTextSize);
        GuardedText* texts[] = {&gross, &tare, &net, &unit};
        for (int i = 0; i < 4; ++i) Prepare(*texts[i], filled & TextBit(kAllRoles[i]));
        result =
            ReadScaleSlot(channel.line, model, gross.data(), tare.data(), net.data(), unit.data());
        for (int i = 0; i < 4; ++i) {
            Verify(*texts[i], filled & TextBit(kAllRoles[i]), TextRoleName(kAllRoles[i]));
        }
        EXPECT_GE(result, -1);
        EXPECT_LE(result, 3);
    }

    ScriptedChannel channel(&clock);
    Load(channel, script);
    struct {
        char before[16];
        ReadingTexts texts;
        char after[16];
    } block;
    static_assert(sizeof block == sizeof(ReadingTexts) + 32);
    const std::string guard(sizeof block.before, '\xA5');
    std::memcpy(block.before, guard.data(), guard.size());
    std::memcpy(block.after, guard.data(), guard.size());
    for (TextRole role : kAllRoles) {
        std::memset(TextOf(block.texts, role), (filled & TextBit(role)) ? '\0' : kUntouched,
                    TextSize(role));
    }
    const int slotResult = ReadModelSlot(channel.line, model, block.texts);
    EXPECT_EQ(std::string(block.before, sizeof block.before), guard);
    EXPECT_EQ(std::string(block.after, sizeof block.after), guard);
    for (TextRole role : kAllRoles) {
        const std::string text(TextOf(block.texts, role), TextSize(role));
        if (filled & TextBit(role)) {
            EXPECT_NE(text.find('\0'), std::string::npos)
                << TextRoleName(role) << " not terminated";
        } else {
            EXPECT_EQ(text, std::string(TextSize(role), kUntouched))
                << TextRoleName(role) << " touched";
        }
    }
    EXPECT_GE(slotResult, -1);
    EXPECT_LE(slotResult, 3);
    return slotResult;
}

// The sample frames of `model`'s format.
std::span<const std::string_view> SamplesOf(int32_t model) {
    return FindModel(model)->format->samples;
}

TEST(DecoderConformance, RandomBytesAndFailingLinks) {
    FakeClock clock;
    InputMaker maker(20240611);
    for (int32_t model = 0; model < kModelCount; ++model) {
        SCOPED_TRACE(FindModel(model)->name);
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            CallDecoder(model, maker.Random(), clock);
        }
    }
}

// Zero and tare over whatever the line brings: an outcome every time, within the format's
// bound on the decoders' clock (the fake clock moves only with silent reads, so a call that
// never ended would hang the test).
TEST(DecoderConformance, CommandsOverRandomBytesAndFailingLinks) {
    FakeClock clock;
    InputMaker maker(515);
    for (int32_t model = 0; model < kModelCount; ++model) {
        const FrameFormat& format = *FindModel(model)->format;
        if (format.sendCommand == nullptr) continue;
        SCOPED_TRACE(FindModel(model)->name);
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            for (const ScaleCommand command : {ScaleCommand::kZero, ScaleCommand::kTare}) {
                if ((format.commands & CommandBit(command)) == 0) continue;
                ScriptedChannel channel(&clock);
                Load(channel, maker.Random());
                const CommandOutcome outcome = format.sendCommand(channel.line, command);
                EXPECT_LE(static_cast<int>(outcome), static_cast<int>(CommandOutcome::kNoAnswer));
            }
        }
    }
}

TEST(DecoderConformance, SampleFramesDecodeAndTheirPrefixesDoNot) {
    FakeClock clock;
    for (int32_t model = 0; model < kModelCount; ++model) {
        SCOPED_TRACE(FindModel(model)->name);
        for (std::string_view view : SamplesOf(model)) {
            const std::string sample(view);
            const int full = CallDecoder(model, {sample}, clock);
            EXPECT_GE(full, 1) << "sample not decoded";
            if (const FrameParse parse = FindModel(model)->format->parse) {
                ReadingTexts texts{};
                EXPECT_EQ(parse(sample, model, texts), full) << "parse and read disagree";
            }
            for (std::size_t length = 0; length < sample.size(); ++length) {
                EXPECT_LE(CallDecoder(model, {sample.substr(0, length)}, clock), 0)
                    << "decoded from " << length << " bytes";
            }
        }
    }
}

TEST(DecoderConformance, SampleFramesWithBytesChanged) {
    FakeClock clock;
    InputMaker maker(7);
    for (int32_t model = 0; model < kModelCount; ++model) {
        SCOPED_TRACE(FindModel(model)->name);
        for (std::string_view sample : SamplesOf(model)) {
            for (int round = 0; round < 200 && !HasFailure(); ++round) {
                CallDecoder(model, maker.Mutated(std::string(sample)), clock);
            }
        }
    }
}

TEST(DecoderConformance, EveryFormatOfTheCatalogueHasSamples) {
    for (int32_t model = 0; model < kModelCount; ++model) {
        const ModelInfo* info = FindModel(model);
        SCOPED_TRACE(info->name);
        ASSERT_NE(info->format, nullptr) << "every model is read by its format's decoder";
        EXPECT_FALSE(info->format->samples.empty());
        EXPECT_FALSE(info->format->decoder.roles.empty());
        EXPECT_NE(info->format->decoder.read, nullptr);
        // A client's port is read by ReadScale or by the format's own export, never both.
        EXPECT_NE(info->format->decoder.dispatch == nullptr, info->format->ownExport == nullptr);
        // Zero and tare are sent by the format's command function, and only those.
        EXPECT_EQ(info->format->commands == 0, info->format->sendCommand == nullptr);
        EXPECT_EQ(info->format->commands & ~uint32_t{DALVEX_COMMAND_ZERO | DALVEX_COMMAND_TARE},
                  0u);
    }
}

}  // namespace
}  // namespace dalvex
