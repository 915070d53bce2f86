// Alfa 3102C protocol (model 16). The indicator repeats a 14-byte frame without being asked:
//
//   offset  0      STX (0x02)
//           1      status: bits 0-2 decimals of weight and tare (0 to 4; 5 to 7 leave the
//                  texts without a decimal comma), bit 3 negative weight, bit 4 in motion,
//                  bit 6 out of range (over motion); bits 5 and 7 not used
//           2      not used
//           3-7    weight, five digits, without sign
//           8-12   tare, five digits
//           13     ETX (0x03)
//
// The gross is not sent: it is net plus tare. The unit is always kilograms.
#include "decoders/alfa3102c.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_field.h"

namespace dalvex {
namespace {

constexpr uint32_t kFrameLength = 14;
constexpr uint32_t kEtxOffset = 13;
constexpr int kStatusOffset = 1;
constexpr int kWeightOffset = 3;
constexpr int kTareOffset = 8;
constexpr int kFieldLength = 5;

// Four reads, each asking for what completes a frame and taking what has arrived besides (up
// to 200 bytes and a frame begun), with a pause after each that gives no reading: a call ends
// as soon as a frame is in. Only the run of frames from the first STX is looked at (a status
// byte 0x02, two decimals and stable, equals STX), and its newest frame counts.
constexpr ReadPolicy kAlfa3102CReading{[] {
    EndByteFrames frames = StreamedFrames("\x02", kFrameLength, kEtx);
    frames.listen.pauseAfterEmptyMs = 20;
    frames.listen.pauseAfterMissMs = 10;
    frames.listen.emptyReadDropsKept = true;
    frames.firstStartOnly = true;
    return frames;
}()};
static_assert(kEtxOffset == kFrameLength - 1);

constexpr unsigned kDecimalsMask = 0x07;
constexpr unsigned kNegativeBit = 0x08;
constexpr unsigned kMotionBit = 0x10;
constexpr unsigned kOutOfRangeBit = 0x40;
constexpr int kMostDecimals = 4;

// Five characters that the digit check has passed, read as a whole number; false when one
// of them is a ',' or '-' that the check lets through.
bool ReadDigits(const char* field, long& value) {
    value = 0;
    for (int i = 0; i < kFieldLength; ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        value = value * 10 + (field[i] - '0');
    }
    return true;
}

// An 8-character weight text of `sign` and a magnitude of up to six digits, with a ',' before
// the last `decimals` (0 to 4) of them: "%c0%5.5s" without decimals, "%c0%4.4s,%1.1s" with
// one, and so on. The place of the leading '0' takes a sixth digit, so that a gross of
// 100000 or more keeps all its digits.
void FormatWithDecimals(char sign, long magnitude, int decimals, char* text) {
    char digits[6];
    WriteDigits(magnitude, 6, digits);
    const int whole = 6 - decimals;
    char* out = text;
    *out++ = sign;
    if (decimals == 0) *out++ = '0';
    std::memcpy(out, digits, static_cast<std::size_t>(whole));
    out += whole;
    if (decimals > 0) {
        *out++ = ',';
        std::memcpy(out, digits + whole, static_cast<std::size_t>(decimals));
        out += decimals;
    }
    *out = '\0';
}

}  // namespace

int ParseAlfa3102C(const char* frame, char* gross, char* tare, char* net, char* unit) {
    char copy[kFrameLength];
    std::memcpy(copy, frame, kFrameLength);
    const auto status = static_cast<unsigned char>(copy[kStatusOffset]);
    const char netSign = (status & kNegativeBit) ? '-' : '0';
    if (unit != nullptr) std::memcpy(unit, "kg", kUnitTextSize);

    int result = kReadStable;
    if (status & kOutOfRangeBit) {
        result = kReadOutOfRange;
    } else if (status & kMotionBit) {
        result = kReadInMotion;
    }

    // A weight of spaces only is no reading; a ',' or '-' among the digits makes the field
    // no number.
    char* weight = copy + kWeightOffset;
    char* tareDigits = copy + kTareOffset;
    long weightValue = 0;
    long tareValue = 0;
    if (!IsWeightField(weight, kFieldLength, false) || !CheckDigits(weight, kFieldLength) ||
        !CheckDigits(tareDigits, kFieldLength) || !ReadDigits(weight, weightValue) ||
        !ReadDigits(tareDigits, tareValue)) {
        return kReadNothing;
    }
    const long sum = (netSign == '-' ? -weightValue : weightValue) + tareValue;
    const char grossSign = sum < 0 ? '-' : '0';
    const long grossMagnitude = std::labs(sum);

    const int decimals = static_cast<int>(status & kDecimalsMask);
    if (decimals > kMostDecimals) {
        // No decimal comma: the sign and the weight's digits, the tare's digits, the sum.
        std::snprintf(net, kWeightTextSize, "%c%5.5s", netSign, weight);
        std::snprintf(tare, kWeightTextSize, "%5.5s", tareDigits);
        std::snprintf(gross, kWeightTextSize, "%5.5ld", sum);
        return result;
    }
    FormatWithDecimals(netSign, weightValue, decimals, net);
    FormatWithDecimals('0', tareValue, decimals, tare);
    FormatWithDecimals(grossSign, grossMagnitude, decimals, gross);
    return result;
}

int ReadAlfa3102C(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    return ReadWithFormat(kAlfa3102CFormat, channel, model, {gross, tare, net, unit});
}

namespace {
constexpr std::string_view kAlfa3102CSamples[] = {
    "\x02\x22 0123400100\x03",  // two decimals, stable
    "\x02\x3A 0123400100\x03",  // two decimals, negative, in motion
    "\x02\x60 9999999999\x03",  // out of range
};
}  // namespace

using Alfa3102CDecoder =
    PolicyDecoder<kAlfa3102CReading, ParseAlfa3102C, kFrameLength, true, TextRole::kGross,
                  TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kAlfa3102CFormat{
    .name = "Alfa 3102C",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = Alfa3102CDecoder::decoder,
    .parse = Alfa3102CDecoder::parse,
    .reading = kAlfa3102CReading,
    .samples = kAlfa3102CSamples,
};

}  // namespace dalvex
