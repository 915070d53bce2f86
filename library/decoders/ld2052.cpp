// Líder LD2052 indicators (model 22) repeat an 11-byte frame without being asked:
//
//   offset  0     SOH (0x01)
//           1-6   weight, six characters (digits, spaces, at most one '.')
//           7-8   not used
//           9     status: 'I' in motion, 'S' or 'N' out of range, anything else stable
//           10    STX (0x02)
//
// Only the weight is sent; the reader is given the texts of a counting scale (gross, tare,
// net, piece count, average piece weight) and all but gross stay empty.
#include "decoders/ld2052.h"

#include <cstring>

#include "decoders/decoder_clock.h"
#include "decoders/reading_texts.h"
#include "decoders/receive_window.h"

namespace dalvex {
namespace {

constexpr char kSoh = 0x01;
constexpr std::size_t kFrameLength = 11;
constexpr std::size_t kStxOffset = 10;
constexpr int kWeightOffset = 1;
constexpr int kWeightLength = 6;
constexpr int kStatusOffset = 9;
constexpr int kAttempts = 4;
constexpr std::size_t kBlockSize = 76;

bool CompleteAt(std::string_view bytes, std::size_t soh) {
    return soh + kStxOffset < bytes.size() && bytes[soh + kStxOffset] == kStx;
}

}  // namespace

int ParseLD2052(const char* frame, char* gross) {
    const char status = frame[kStatusOffset];
    int result = kReadStable;
    if (status == 'I') {
        result = kReadInMotion;
    } else if (status == 'S' || status == 'N') {
        result = kReadOutOfRange;
    }
    ClearText(gross, kWeightTextSize);
    std::memcpy(gross, frame + kWeightOffset, kWeightLength);
    if (!CheckDigits(gross, kWeightLength)) {
        std::memcpy(gross, "00000000", kWeightTextSize);
        return kReadNothing;
    }
    return result;
}

int ReadLD2052Slot(HANDLE& channel, char* gross, char* tare, char* net, char* count,
                   char* averageWeight, int32_t slot) {
    CallerTexts{{TextRole::kTare, tare},
                {TextRole::kGross, gross},
                {TextRole::kNet, net},
                {TextRole::kAverageWeight, averageWeight},
                {TextRole::kCount, count}}
        .Clear();
    if (gross == nullptr) return kReadNothing;

    // A block, and the partial frame kept from the previous read of this call.
    ReceiveWindow<kBlockSize + kFrameLength> window;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Clock().SleepMs(10);
        uint32_t got = 0;
        if (!window.Append(channel, kBlockSize, slot, got)) return kReadNothing;
        if (got == 0) continue;
        const std::string_view bytes = window.View();
        // The first SOH that starts a complete frame; an SOH in noise before it is passed over.
        std::size_t soh = bytes.find(kSoh);
        while (soh != std::string_view::npos && !CompleteAt(bytes, soh)) {
            soh = bytes.find(kSoh, soh + 1);
        }
        if (soh != std::string_view::npos) return ParseLD2052(bytes.data() + soh, gross);
        // Keep a frame that has begun but not ended, for the next read.
        const std::size_t last = bytes.rfind(kSoh);
        if (last == std::string_view::npos || bytes.size() - last >= kFrameLength) {
            window.Clear();
        } else {
            window.DropFront(last);
        }
    }
    return kReadNothing;
}

namespace {
constexpr std::string_view kLd2052Samples[] = {
    "\x01" "012.34kg \x02",  // stable
    "\x01" "   500kgI\x02",  // in motion
    "\x01" "999999kgN\x02",  // out of range
};
}  // namespace

constexpr FrameFormat kLd2052Format{
    .name = "LD2052",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = OwnEntryDecoder<ReadLD2052Slot, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kCount, TextRole::kAverageWeight>(),
    .parse = FrameParser<ParseLD2052, kFrameLength, TextRole::kGross>(),
    .samples = kLd2052Samples,
};

}  // namespace dalvex

int32_t WINAPI ReadLD2052(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                          char* averageWeight) try {
    if (channel == nullptr) return 0;
    return dalvex::ReadLD2052Slot(*channel, gross, tare, net, count, averageWeight, -1);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
