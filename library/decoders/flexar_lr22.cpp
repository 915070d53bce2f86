// Flexar LR-22 protocol (model 19). The indicator repeats a 13-byte frame without being
// asked:
//
//   offset  0     STX (0x02)
//           1     polarity: '-' negative, anything else positive
//           2-8   weight, seven characters: digits, spaces and at most one '.'
//           9-10  not used
//           11    status: 'M' in motion, 'O' out of range, anything else stable
//           12    CR (0x0D)
//
// The frame carries one weight, given as both gross and net; there is no tare and no unit.
#include "decoders/flexar_lr22.h"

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
constexpr int kStatusOffset = 11;

// Four reads of up to 99 bytes with a pause after each that gives no reading. Only the frame
// at the first STX is looked at; one whose weight is no number lets the call read on. The net
// keeps what it held until a frame is accepted.
constexpr ReadPolicy kFlexarLR22Reading{
    .mode =
        EndByteFrames{
            .listen = {.readSize = 99,
                       .keep = kFrameLength,
                       .budget = Reads{4},
                       .pauseAfterEmptyMs = 10,
                       .pauseAfterMissMs = 10,
                       .emptyReadDropsKept = true},
            .start = "\x02",
            .length = kFrameLength,
            .end = kCr,
            .firstStartOnly = true,
            .readOnAfter = kReadNothing,
        },
    .keptTexts = TextBit(TextRole::kNet),
};
static_assert(kCrOffset == kFrameLength - 1);

}  // namespace

int ParseFlexarLR22(const char* frame, char* gross, char* net) {
    int result = kReadStable;
    if (frame[kStatusOffset] == 'M') {
        result = kReadInMotion;
    } else if (frame[kStatusOffset] == 'O') {
        result = kReadOutOfRange;
    }

    // A weight that is no number (spaces only, a stray sign, two marks) is refused instead of
    // becoming a zero or a text that cannot be read.
    if (!IsWeightField(frame + kWeightOffset, kWeightLength)) return kReadNothing;
    char text[kWeightTextSize] = "00000000";
    std::memcpy(text + 1, frame + kWeightOffset, kWeightLength);
    if (frame[kPolarityOffset] == '-') text[0] = '-';
    CheckDigits(text, kWeightTextSize - 1);
    std::memcpy(gross, text, kWeightTextSize);
    std::memcpy(net, text, kWeightTextSize);
    return result;
}

int ReadFlexarLR22(Channel& channel, int32_t model, char* gross, char* net) {
    return ReadWithFormat(kFlexarLR22Format, channel, model, {gross, net});
}

namespace {
constexpr std::string_view kFlexarLR22Samples[] = {
    "\x02-0012.50   \r",  // negative, stable
    "\x02 1234567  M\r",  // in motion
    "\x02   125.5  O\r",  // out of range
};
}  // namespace

using FlexarLR22Decoder = PolicyDecoder<kFlexarLR22Reading, ParseFlexarLR22, kFrameLength, true,
                                        TextRole::kGross, TextRole::kNet>;

constexpr FrameFormat kFlexarLR22Format{
    .name = "Flexar LR-22",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = FlexarLR22Decoder::decoder,
    .parse = FlexarLR22Decoder::parse,
    .reading = kFlexarLR22Reading,
    .samples = kFlexarLR22Samples,
};

}  // namespace dalvex
