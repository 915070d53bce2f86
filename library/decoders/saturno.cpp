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

#include "decoders/decoder_clock.h"
#include "decoders/reading_texts.h"
#include "decoders/receive_window.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 12;
constexpr std::size_t kLfOffset = 11;
constexpr int kSignOffset = 1;
constexpr int kWeightOffset = 2;
constexpr int kWeightLength = 5;
constexpr int kMotionOffset = 7;
constexpr int kAttempts = 4;
constexpr std::size_t kBlockSize = 200;
constexpr char kLf = 0x0A;

bool CompleteAt(std::string_view bytes, std::size_t cr) {
    return cr + kLfOffset < bytes.size() && bytes[cr + kLfOffset] == kLf;
}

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

int ReadSaturnoSB5000(HANDLE& channel, int32_t /*model*/, char* gross, int32_t slot) {
    CallerTexts{{TextRole::kGross, gross}}.Clear();
    // Room for a block and the partial frame kept from the previous read.
    ReceiveWindow<kBlockSize + kFrameLength> window;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t got = 0;
        if (!window.Append(channel, kBlockSize, slot, got)) return kReadNothing;
        if (got == 0) {
            Clock().SleepMs(10);
            continue;
        }
        const std::string_view bytes = window.View();
        // The first CR that starts a complete frame; CRs in noise before it are passed over.
        std::size_t current = bytes.find(kCr);
        while (current != std::string_view::npos && !CompleteAt(bytes, current)) {
            current = bytes.find(kCr, current + 1);
        }
        if (current == std::string_view::npos) {
            // Keep a frame that has begun but not ended, for the next read.
            const std::size_t last = bytes.rfind(kCr);
            if (last == std::string_view::npos || bytes.size() - last >= kFrameLength) {
                window.Clear();
            } else {
                window.DropFront(last);
            }
            continue;
        }
        // Follow the run of complete frames to the newest one.
        for (std::size_t next = bytes.find(kCr, current + kFrameLength);
             next != std::string_view::npos && CompleteAt(bytes, next);
             next = bytes.find(kCr, next + kFrameLength)) {
            current = next;
        }
        return ParseSaturnoSB5000(bytes.data() + current, gross);
    }
    return kReadNothing;
}

namespace {
constexpr std::string_view kSaturnoSamples[] = {
    "\r 01234  kg\n",  // stable
    "\r-  1.5O kg\n",  // negative, in motion
};
}  // namespace

constexpr FrameFormat kSaturnoFormat{
    .name = "Saturno SB 5000",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadSaturnoSB5000, TextRole::kGross>(),
    .parse = FrameParser<ParseSaturnoSB5000, kFrameLength, TextRole::kGross>(),
    .samples = kSaturnoSamples,
};

}  // namespace dalvex
