// MIC300 / WT300 indicators (model 18) repeat an 18-byte frame that ends in CR LF, in a
// weighing form and a counting form told apart by byte 13:
//
//   offset  0-1   state: "ST" stable, "OL" overload, anything else in motion
//           2-5   not used
//           6     sign: '-' negative, anything else positive
//   weighing form (byte 13 is not 'P'):
//           7-13  weight, seven characters (digits, spaces, at most one '.')
//           14-15 unit, e.g. "kg"
//   counting form (byte 13 is 'P'):
//           7-12  piece count, six characters
//           13-14 unit, 'P' and one more character, e.g. "PC"
//           15    not used
//           16-17 CR LF
//
// The frame carries no tare: it reads as zero. A piece count is reported in the net text.
#include "decoders/wt300.h"

#include <cstring>

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 18;
constexpr int kSignOffset = 6;
constexpr int kValueOffset = 7;
constexpr int kCountingMarkOffset = 13;
constexpr int kCountingUnitOffset = 13;
constexpr int kWeighingUnitOffset = 14;
constexpr int kTextLength = static_cast<int>(kWeightTextSize) - 1;
constexpr char kLf = 0x0A;
constexpr char kZeroText[] = "00000000";

// The start of the newest frame of `bytes`: the last CR LF pair with 16 bytes before it.
FrameVerdict NewestFrame(std::string_view bytes) {
    for (std::size_t end = bytes.size(); end >= kFrameLength; --end) {
        if (bytes[end - 1] == kLf && bytes[end - 2] == kCr) {
            return FrameVerdict::Frame(end - kFrameLength, kFrameLength);
        }
    }
    return FrameVerdict::NeedMore();
}

// Reads of up to 100 bytes for at most a second; the newest frame of a block counts, and a
// frame that is no reading lets the call listen on.
constexpr ReadPolicy kWt300Reading{LocatedFrames{
    .listen = {.readSize = 100, .keep = kFrameLength, .budget = Seconds{1}},
    .frame = NewestFrame,
    .length = kFrameLength,
    .readOnAfter = kReadNothing,
}};

}  // namespace

int ParseWT300(const char* frame, char* gross, char* tare, char* net, char* unit) {
    if (frame[0] == 'O' && frame[1] == 'L') return kReadOutOfRange;
    int result = (frame[0] == 'S' && frame[1] == 'T') ? kReadStable : kReadInMotion;
    const char sign = frame[kSignOffset] == '-' ? '-' : '0';
    char text[kWeightTextSize] = {};
    text[0] = sign;
    const bool counting = frame[kCountingMarkOffset] == 'P';
    if (counting) {
        text[1] = '0';
        std::memcpy(text + 2, frame + kValueOffset, 6);
    } else {
        std::memcpy(text + 1, frame + kValueOffset, 7);
    }
    const char* unitText = frame + (counting ? kCountingUnitOffset : kWeighingUnitOffset);
    if (unit != nullptr) {
        std::memcpy(unit, unitText, 2);
        unit[2] = '\0';
    }
    std::memcpy(tare, kZeroText, kWeightTextSize);
    if (counting) std::memcpy(gross, kZeroText, kWeightTextSize);
    const bool checked = CheckDigits(text, kTextLength);
    std::memcpy(net, text, kWeightTextSize);
    if (!checked) return kReadNothing;
    if (!counting) std::memcpy(gross, text, kWeightTextSize);
    return result;
}

int ReadWT300(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    return ReadWithFormat(kWt300Format, channel, model, {gross, tare, net, unit});
}

namespace {
constexpr std::string_view kWt300Samples[] = {
    "ST,GS,+0012.34kg\r\n",  // stable
    "US,GS,-    1.5lb\r\n",  // negative, in motion
    "OL,GS,+9999999kg\r\n",  // overload
    "ST,GS,+001234PCs\r\n",  // piece count
};
}  // namespace

using WT300Decoder = PolicyDecoder<kWt300Reading, ParseWT300, kFrameLength, true, TextRole::kGross,
                                   TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kWt300Format{
    .name = "WT300",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = WT300Decoder::decoder,
    .parse = WT300Decoder::parse,
    .reading = kWt300Reading,
    .samples = kWt300Samples,
};

}  // namespace dalvex
