// Saturno SB 5000 S-II indicators (model 17) repeat a 12-byte frame without being asked:
//
//   offset  0     CR (0x0D)
//           1     sign: '-' negative, anything else positive
//           2-6   weight, five characters (digits, spaces, at most one '.')
//           7     'O' while the weight is in motion, anything else when stable
//           8-10  not used
//           11    LF (0x0A)
//
// The frame carries no tare, net or unit and no out-of-range state; only the gross is read.
#include "decoders/saturno.h"

#include <cstring>

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 12;
constexpr std::size_t kLfOffset = 11;
constexpr int kSignOffset = 1;
constexpr int kWeightOffset = 2;
constexpr int kWeightLength = 5;
constexpr int kMotionOffset = 7;
constexpr char kLf = 0x0A;
static_assert(kLfOffset == kFrameLength - 1);

// Four reads, each asking for what completes a frame and taking what has arrived besides (up
// to 200 bytes and a frame begun), pausing after a read that brings nothing: a call ends as
// soon as a frame is in, and of the frames received the newest counts.
constexpr ReadPolicy kSaturnoReading{StreamedFrames("\r", kFrameLength, kLf)};

}  // namespace

int ParseSaturnoSB5000(const char* frame, char* gross) {
    const int result = frame[kMotionOffset] == 'O' ? kReadInMotion : kReadStable;
    char weight[kWeightLength + 1] = {};
    std::memcpy(weight, frame + kWeightOffset, kWeightLength);
    if (!CheckDigits(weight, kWeightLength)) {
        ClearText(gross, kWeightTextSize);
        return kReadNothing;
    }
    ClearText(gross, kWeightTextSize);
    if (frame[kSignOffset] == '-') {
        // The sign takes the place of a leading zero; in front of a significant digit (or
        // the decimal mark) it is put before the five characters, so no digit is lost.
        const bool leadingZero = weight[0] == '0' && weight[1] >= '0' && weight[1] <= '9';
        gross[0] = '-';
        std::memcpy(gross + 1, leadingZero ? weight + 1 : weight,
                    leadingZero ? kWeightLength - 1 : kWeightLength);
    } else {
        std::memcpy(gross, weight, kWeightLength);
    }
    return result;
}

int ReadSaturnoSB5000(Channel& channel, int32_t model, char* gross) {
    return ReadWithFormat(kSaturnoFormat, channel, model, {gross});
}

namespace {
constexpr std::string_view kSaturnoSamples[] = {
    "\r 01234  kg\n",  // stable
    "\r-  1.5O kg\n",  // negative, in motion
};
}  // namespace

using SaturnoSB5000Decoder =
    PolicyDecoder<kSaturnoReading, ParseSaturnoSB5000, kFrameLength, true, TextRole::kGross>;

constexpr FrameFormat kSaturnoFormat{
    .name = "Saturno SB 5000",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = SaturnoSB5000Decoder::decoder,
    .parse = SaturnoSB5000Decoder::parse,
    .reading = kSaturnoReading,
    .samples = kSaturnoSamples,
};

}  // namespace dalvex
