// Digitron indicators (model 26) repeat an 8-byte frame without being asked:
//
//   offset  0     CR (0x0D)
//           1     status: bit 4 (0x10) out of range, bit 2 (0x04) stable (neither: in
//                 motion), bit 3 (0x08) negative weight
//           2-7   weight, six characters (digits with at most one '.'), no sign
//
// Nothing else is sent: no tare, net or unit.
#include "decoders/digitron.h"

#include <ctime>
#include <string_view>

#include "decoders/decoder_clock.h"
#include "decoders/pattern_weight.h"
#include "decoders/reading_texts.h"
#include "decoders/receive_window.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 8;
constexpr int kStatusOffset = 1;
constexpr int kWeightOffset = 2;
constexpr std::size_t kWeightLength = 6;
constexpr unsigned kOutOfRangeBit = 0x10;
constexpr unsigned kStableBit = 0x04;
constexpr unsigned kNegativeBit = 0x08;
constexpr std::size_t kBufferSize = 20;
constexpr std::size_t kReadSize = 18;
constexpr std::time_t kListenSeconds = 2;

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

int ReadDigitron(HANDLE& channel, int32_t /*model*/, char* gross, int32_t slot) {
    CallerTexts{{TextRole::kGross, gross}}.Clear();
    const std::time_t start = Clock().Now();
    ReceiveWindow<kBufferSize> window;
    do {
        uint32_t got = 0;
        if (!window.Append(channel, kReadSize, slot, got)) return kReadNothing;
        const std::string_view bytes = window.View();
        const std::size_t cr = bytes.find(kCr);
        if (cr == std::string_view::npos) {
            window.Clear();
            continue;
        }
        const int result = ParseDigitron(bytes.data() + cr, bytes.size() - cr, gross);
        if (result != kReadRejected) return result;
        // The frame is still arriving: keep it at the front of the buffer.
        window.DropFront(cr);
    } while (Clock().Now() - start < kListenSeconds);
    return kReadNothing;
}

namespace {
constexpr std::string_view kDigitronSamples[] = {
    "\r$012.50",  // stable
    "\r(  1.50",  // negative, in motion
    "\r0012.50",  // out of range
};
}  // namespace

constexpr FrameFormat kDigitronFormat{
    .name = "Digitron",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadDigitron, TextRole::kGross>(),
    .parse = FrameParser<ParseDigitron, kFrameLength, TextRole::kGross>(),
    .samples = kDigitronSamples,
};

}  // namespace dalvex
