// IQPLUS 810 protocol: Rice Lake IQPLUS 810 indicators (model 1). The indicator repeats a
// 13-byte frame without being asked:
//
//   offset  0     STX (0x02)
//           1     polarity: space positive, '-' negative
//           2-8   weight, seven characters: digits, spaces and at most one '.'
//           9     unit: 'L' pounds, 'K' kilograms, 'T' tonnes, space grams, 'O' ounces
//           10    'G' gross weight, 'N' net weight
//           11    status: space stable, 'M' in motion, 'O' out of range, 'I' invalid
//           12    CR (0x0D)
//
// Bytes after the CR (a line feed on some set-ups) are ignored. The frame carries one weight
// and no tare: the decoder writes the weight into gross or net as the frame says, and zero
// into the other one and into the tare.
#include "decoders/iqplus810.h"

#include <cstring>

#include "decoders/reading_texts.h"
#include "decoders/receive_block.h"
#include "decoders/weight_field.h"

namespace dalvex {
namespace {

constexpr uint32_t kFrameLength = 13;
constexpr uint32_t kCrOffset = 12;
constexpr int kPolarityOffset = 1;
constexpr int kWeightOffset = 2;
constexpr int kWeightLength = 7;
constexpr int kUnitOffset = 9;
constexpr int kKindOffset = 10;
constexpr int kStatusOffset = 11;
constexpr int kAttempts = 4;

constexpr char kZeroWeight[kWeightTextSize] = "00000000";

// The unit text of a unit code, or null for a code the protocol does not have.
const char* UnitText(char code) {
    switch (code) {
        case 'L':
            return "lb";
        case 'K':
            return "kg";
        case 'T':
            return "t ";
        case ' ':
            return "g ";
        case 'O':
            return "o ";
        default:
            return nullptr;
    }
}

void Write(char* text, const char* value) {
    if (text != nullptr) std::memcpy(text, value, kWeightTextSize);
}

}  // namespace

int ParseIQPlus810(const char* frame, char* gross, char* net, char* unit) {
    char copy[kFrameLength];
    std::memcpy(copy, frame, kFrameLength);

    int result = kReadRejected;
    switch (copy[kStatusOffset]) {
        case ' ':
            result = kReadStable;
            break;
        case 'M':
            result = kReadInMotion;
            break;
        case 'O':
            result = kReadOutOfRange;
            break;
        case 'I':
            result = kReadNothing;
            break;
        default:
            return kReadRejected;
    }

    char polarity = copy[kPolarityOffset];
    if (polarity == ' ') {
        polarity = '0';
    } else if (polarity != '-') {
        return kReadNothing;
    }

    // The unit code is judged whether or not the caller wants the unit text.
    const char* unitText = UnitText(copy[kUnitOffset]);
    if (unitText == nullptr) return kReadRejected;
    if (unit != nullptr) std::memcpy(unit, unitText, kUnitTextSize);

    char* weight = copy + kWeightOffset;
    if (!IsWeightField(weight, kWeightLength)) return kReadRejected;
    CheckDigits(weight, kWeightLength);

    char text[kWeightTextSize];
    text[0] = polarity;
    std::memcpy(text + 1, weight, kWeightLength);
    text[kWeightTextSize - 1] = '\0';
    switch (copy[kKindOffset]) {
        case 'G':
            Write(gross, text);
            Write(net, kZeroWeight);
            break;
        case 'N':
            Write(net, text);
            Write(gross, kZeroWeight);
            break;
        default:
            return kReadRejected;
    }
    return result;
}

int ReadIQPlus810(HANDLE& channel, int32_t /*model*/, char* gross, char* tare, char* net,
                  char* unit, int32_t slot) {
    CallerTexts{{TextRole::kNet, net},
                {TextRole::kTare, tare},
                {TextRole::kGross, gross},
                {TextRole::kUnit, unit}}
        .Clear();

    ReceiveBlock block;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!block.Read(channel, 2 * kFrameLength, slot)) return kReadNothing;
        // Only the frame at the first STX is considered: when its CR is not in place the
        // block is skipped, unless the block ends inside that frame, whose rest then comes
        // with the next read.
        const int32_t stx = block.Find(kStx);
        if (stx < 0) continue;
        const uint32_t cr = static_cast<uint32_t>(stx) + kCrOffset;
        if (cr >= block.Size()) {
            block.KeepFrom(static_cast<uint32_t>(stx));
            continue;
        }
        if (block.Data()[cr] != kCr) continue;
        Write(tare, kZeroWeight);
        const int result = ParseIQPlus810(block.Data() + stx, gross, net, unit);
        if (result != kReadRejected) return result;
    }
    return kReadNothing;
}

namespace {
constexpr std::string_view kIqPlus810Samples[] = {
    "\x02   125.5KN \r",  // net, kilograms, stable
    "\x02-1234567LGM\r",  // negative gross, pounds, in motion
    "\x02     0.5 NO\r",  // grams, out of range
};
}  // namespace

constexpr FrameFormat kIqPlus810Format{
    .name = "IQPLUS 810",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadIQPlus810, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseIQPlus810, kFrameLength, TextRole::kGross, TextRole::kNet,
                         TextRole::kUnit>(),
    // A client may leave out gross, net and unit; tare is always written.
    .optionalTexts = TextBit(TextRole::kGross) | TextBit(TextRole::kNet) | TextBit(TextRole::kUnit),
    .samples = kIqPlus810Samples,
};

}  // namespace dalvex
