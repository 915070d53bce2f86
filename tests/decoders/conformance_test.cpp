// One suite over every decoder the model catalogue reaches: whatever arrives on the line
// (noise, frames cut short, frames with bytes changed, a failing link), a decoder returns a
// result code from -1 to 3, writes nothing outside the texts it was given, touches no text
// its model does not fill, and leaves each of its texts terminated.
//
// Rows are found in the catalogue, so a decoder added there is covered without a change
// here. Sample frames make the mutated and truncated inputs realistic; a decoder with no
// sample below still gets the random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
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
using testing::ScriptedChannel;

// What the line delivers to one call: one entry per read, nullopt for a failing read; the
// line is silent afterwards.
using Script = std::vector<std::optional<std::string>>;

// Complete frames, one per sample, each of whose bytes the decoder needs: a sample read in
// one block decodes to a reading, and any shorter prefix of it does not.
const std::map<int32_t, std::vector<std::string>>& Samples() {
    static const std::map<int32_t, std::vector<std::string>> samples = [] {
        const std::string stx(1, '\x02');
        const std::vector<std::string> qmt = {
            stx + "20 001234000100\r",  // stable, kilograms
            stx + "4: 001234000100\r",  // negative, in motion, two decimals
            stx + "7< 999999999999\r",  // out of range, gross too long
        };
        return std::map<int32_t, std::vector<std::string>>{{0, qmt}, {2, qmt}, {3, qmt}};
    }();
    return samples;
}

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

    Script Random() {
        Script script;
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
    Script Mutated(const std::string& sample) {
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

struct FieldOf {
    uint32_t bit;
    std::size_t offset;
    std::size_t size;
    const char* name;
};

const FieldOf kFields[] = {
    {kTextGross, offsetof(ReadingTexts, gross), kWeightTextSize, "gross"},
    {kTextTare, offsetof(ReadingTexts, tare), kWeightTextSize, "tare"},
    {kTextNet, offsetof(ReadingTexts, net), kWeightTextSize, "net"},
    {kTextUnit, offsetof(ReadingTexts, unit), kUnitTextSize, "unit"},
    {kTextCount, offsetof(ReadingTexts, count), kCountTextSize, "count"},
    {kTextProductCode, offsetof(ReadingTexts, productCode), kCodeTextSize, "product code"},
    {kTextUnitPrice, offsetof(ReadingTexts, unitPrice), kPriceTextSize, "unit price"},
    {kTextTotalPrice, offsetof(ReadingTexts, totalPrice), kPriceTextSize, "total price"},
    {kTextAverageWeight, offsetof(ReadingTexts, averageWeight), kWeightTextSize, "average weight"},
    {kTextManufactureDate, offsetof(ReadingTexts, manufactureDate), kDateTextSize,
     "manufacture date"},
    {kTextExpiryDate, offsetof(ReadingTexts, expiryDate), kDateTextSize, "expiry date"},
};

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

// Calls the decoder of `model` the way its callers do: through the dispatch with four
// guarded texts, or, for a model with its own entry, as the reader thread does with a block
// of texts that sits between guard bytes.
int CallDecoder(int32_t model, const Script& script, FakeClock& clock) {
    const ModelInfo& info = *FindModel(model);
    ScriptedChannel channel(&clock);
    for (const auto& read : script) {
        if (read) {
            channel.link->QueueRead(*read);
        } else {
            channel.link->QueueFailure();
        }
    }
    int result = 0;
    if (info.dispatch != nullptr) {
        GuardedText gross(kWeightTextSize), tare(kWeightTextSize), net(kWeightTextSize),
            unit(kUnitTextSize);
        const FieldOf* fields = kFields;
        GuardedText* texts[] = {&gross, &tare, &net, &unit};
        for (int i = 0; i < 4; ++i) Prepare(*texts[i], info.texts & fields[i].bit);
        result = ReadScaleSlot(channel.handle, model, gross.data(), tare.data(), net.data(),
                               unit.data(), -1);
        for (int i = 0; i < 4; ++i) Verify(*texts[i], info.texts & fields[i].bit, fields[i].name);
    } else {
        struct {
            char before[16];
            ReadingTexts texts;
            char after[16];
        } block;
        static_assert(sizeof block == sizeof(ReadingTexts) + 32);
        const std::string guard(sizeof block.before, '\xA5');
        std::memcpy(block.before, guard.data(), guard.size());
        std::memcpy(block.after, guard.data(), guard.size());
        char* const base = reinterpret_cast<char*>(&block.texts);
        for (const FieldOf& field : kFields) {
            std::memset(base + field.offset, (info.texts & field.bit) ? '\0' : kUntouched,
                        field.size);
        }
        result = info.slotRead(channel.handle, model, block.texts, -1);
        EXPECT_EQ(std::string(block.before, sizeof block.before), guard);
        EXPECT_EQ(std::string(block.after, sizeof block.after), guard);
        for (const FieldOf& field : kFields) {
            const std::string text(base + field.offset, field.size);
            if (info.texts & field.bit) {
                EXPECT_NE(text.find('\0'), std::string::npos) << field.name << " not terminated";
            } else {
                EXPECT_EQ(text, std::string(field.size, kUntouched)) << field.name << " touched";
            }
        }
    }
    EXPECT_GE(result, -1);
    EXPECT_LE(result, 3);
    return result;
}

// The models whose decoder is reachable: through the dispatch or by the reader directly.
std::vector<int32_t> DecodedModels() {
    std::vector<int32_t> models;
    for (int32_t model = 0; model < kModelCount; ++model) {
        const ModelInfo* info = FindModel(model);
        if (info->dispatch != nullptr || info->slotRead != nullptr) models.push_back(model);
    }
    return models;
}

TEST(DecoderConformance, RandomBytesAndFailingLinks) {
    FakeClock clock;
    InputMaker maker(20240611);
    for (int32_t model : DecodedModels()) {
        SCOPED_TRACE(FindModel(model)->name);
        for (int round = 0; round < 300 && !HasFailure(); ++round) {
            CallDecoder(model, maker.Random(), clock);
        }
    }
}

TEST(DecoderConformance, SampleFramesDecodeAndTheirPrefixesDoNot) {
    FakeClock clock;
    for (int32_t model : DecodedModels()) {
        const auto samples = Samples().find(model);
        if (samples == Samples().end()) continue;
        SCOPED_TRACE(FindModel(model)->name);
        for (const std::string& sample : samples->second) {
            const int full = CallDecoder(model, {sample}, clock);
            EXPECT_GE(full, 1) << "sample not decoded";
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
    for (int32_t model : DecodedModels()) {
        const auto samples = Samples().find(model);
        if (samples == Samples().end()) continue;
        SCOPED_TRACE(FindModel(model)->name);
        for (const std::string& sample : samples->second) {
            for (int round = 0; round < 200 && !HasFailure(); ++round) {
                CallDecoder(model, maker.Mutated(sample), clock);
            }
        }
    }
}

TEST(DecoderConformance, TheContinuousDecoderIsAmongTheDecodedModels) {
    const std::vector<int32_t> models = DecodedModels();
    for (int32_t model : {0, 2, 3}) {
        EXPECT_NE(std::find(models.begin(), models.end(), model), models.end()) << model;
    }
}

}  // namespace
}  // namespace dalvex
