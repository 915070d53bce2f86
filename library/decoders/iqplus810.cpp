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

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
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

// Four reads of two frames' length, without pauses. Only the frame at the first STX is
// looked at; one of no known kind lets the call read on.
constexpr ReadPolicy kIqPlus810Reading{EndByteFrames{
    .listen = {.readSize = 2 * kFrameLength,
               .keep = kFrameLength,
               .budget = Reads{4},
               .emptyReadDropsKept = true},
    .start = "\x02",
    .length = kFrameLength,
    .end = kCr,
    .firstStartOnly = true,
    .readOnAfter = kReadRejected,
}};
static_assert(kCrOffset == kFrameLength - 1);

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

int ReadIQPlus810(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    return ReadWithFormat(kIqPlus810Format, channel, model, {gross, tare, net, unit});
}

namespace {

// The frame carries no tare: a reading's tare is zero.
int ParseWithTare(const char* frame, char* gross, char* tare, char* net, char* unit) {
    Write(tare, kZeroWeight);
    return ParseIQPlus810(frame, gross, net, unit);
}

constexpr std::string_view kIqPlus810Samples[] = {
    "\x02   125.5KN \r",  // net, kilograms, stable
    "\x02-1234567LGM\r",  // negative gross, pounds, in motion
    "\x02     0.5 NO\r",  // grams, out of range
};
}  // namespace

using IQPlus810Decoder =
    PolicyDecoder<kIqPlus810Reading, ParseWithTare, kFrameLength, true, TextRole::kGross,
                  TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kIqPlus810Format{
    .name = "IQPLUS 810",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = IQPlus810Decoder::decoder,
    .parse = FrameParser<ParseIQPlus810, kFrameLength, TextRole::kGross, TextRole::kNet,
                         TextRole::kUnit>(),
    .reading = kIqPlus810Reading,
    // A client may leave out gross, net and unit; tare is always written.
    .optionalTexts = TextBit(TextRole::kGross) | TextBit(TextRole::kNet) | TextBit(TextRole::kUnit),
    .samples = kIqPlus810Samples,
};

}  // namespace dalvex
