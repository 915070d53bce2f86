// Digitron indicators (model 26) repeat an 8-byte frame without being asked:
//
//   offset  0     CR (0x0D)
//           1     status: bit 4 (0x10) out of range, bit 2 (0x04) stable (neither: in
//                 motion), bit 3 (0x08) negative weight
//           2-7   weight, six characters (digits with at most one '.'), no sign
//
// Nothing else is sent: no tare, net or unit.
#include "decoders/digitron.h"

#include <string_view>

#include "decoders/decoder_clock.h"
#include "decoders/frame_reader.h"
#include "decoders/pattern_weight.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 8;
constexpr int kStatusOffset = 1;
constexpr int kWeightOffset = 2;
constexpr std::size_t kWeightLength = 6;
constexpr unsigned kOutOfRangeBit = 0x10;
constexpr unsigned kStableBit = 0x04;
constexpr unsigned kNegativeBit = 0x08;

// Listens for up to 2 seconds, in reads of 18 bytes, until the 8 bytes of a frame are in.
constexpr ReadPolicy kDigitronReading{MeasuredFrames{
    .listen = {.readSize = 18, .keep = 2, .budget = Seconds{2}},
    .start = "\r",
    .frame = FixedLength<kFrameLength>,
}};

}  // namespace

int ParseDigitron(const char* text, std::size_t length, char* gross) {
    ClearText(gross, kWeightTextSize);
    if (length < kFrameLength) return kReadRejected;
    const auto status = static_cast<unsigned char>(text[kStatusOffset]);
    if (status & kOutOfRangeBit) return kReadOutOfRange;
    FieldValue value;
    if (!ReadValueField(std::string_view(text + kWeightOffset, kWeightLength), value)) {
        return kReadNothing;
    }
    if (status & kNegativeBit) value.negative = !value.negative;
    if (!PrintPatternWeight(value, gross)) return kReadNothing;
    return (status & kStableBit) ? kReadStable : kReadInMotion;
}

namespace {
constexpr std::string_view kDigitronSamples[] = {
    "\r$012.50",  // stable
    "\r(  1.50",  // negative, in motion
    "\r0012.50",  // out of range
};
}  // namespace

using DigitronDecoder =
    PolicyDecoder<kDigitronReading, ParseDigitron, kFrameLength, true, TextRole::kGross>;

constexpr FrameFormat kDigitronFormat{
    .name = "Digitron",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DigitronDecoder::decoder,
    .parse = DigitronDecoder::parse,
    .reading = kDigitronReading,
    .samples = kDigitronSamples,
};

}  // namespace dalvex
