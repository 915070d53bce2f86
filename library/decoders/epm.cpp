// EPM SP2400 and SP4000 indicators (models 24 and 25) repeat a 30-byte frame that begins with
// four spaces:
//
//   position  0-3    spaces
//             4-10   gross weight, seven characters (SP2400: the fourth space and these
//                    seven characters are its gross text)
//             11-13  not used
//             14-20  net weight, seven characters (SP4000 only)
//             21-29  not used
//
// Neither frame carries a state: every reading is stable. Negative weights are not read. The
// SP4000 sends no tare: it is gross - net, as whole numbers.
#include "decoders/epm.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::string_view kFrameStart = "    ";
constexpr std::size_t kFrameLength = 30;
constexpr std::size_t kGrossTextOffset = 3;  // SP2400: from the fourth space
constexpr std::size_t kGrossOffset = 4;
constexpr std::size_t kNetOffset = 14;
constexpr int kFieldLength = 7;

// Both models: reads of up to 99 bytes for at most 2 seconds, pausing after a read that
// brings nothing, until the 30 bytes of a frame are in.
constexpr ReadPolicy kEpmReading{MeasuredFrames{
    .listen = {.readSize = 99, .keep = kFrameLength, .budget = Seconds{2}, .pauseAfterEmptyMs = 10},
    .start = kFrameStart,
    .frame = FixedLength<kFrameLength>,
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks one seven-character weight field of the SP4000 into `field` (8 bytes): no '-', a
// last character that is a digit (a field of blanks is no weight), the digit check, digits
// only. Its value goes to `value`.
bool ReadWholeField(const char* from, char* field, long& value) {
    std::memcpy(field, from, kFieldLength);
    field[kFieldLength] = '\0';
    if (std::memchr(field, '-', kFieldLength) != nullptr || !IsDigit(field[kFieldLength - 1])) {
        return false;
    }
    if (!CheckDigits(field, kFieldLength)) return false;
    value = 0;
    for (int i = 0; i < kFieldLength; ++i) {
        if (!IsDigit(field[i])) return false;
        value = value * 10 + (field[i] - '0');
    }
    return true;
}

}  // namespace

int ParseSP2400(const char* frame, std::size_t length, char* gross) {
    if (length < kFrameLength) return kReadRejected;
    char text[kWeightTextSize] = {};
    std::memcpy(text, frame + kGrossTextOffset, 8);
    // The last character is not part of the digit check: it must be the weight's last digit.
    if (std::memchr(text, '-', 8) != nullptr || !CheckDigits(text, 7) || !IsDigit(text[7])) {
        ClearText(gross, kWeightTextSize);
        return kReadNothing;
    }
    std::memcpy(gross, text, kWeightTextSize);
    return kReadStable;
}

int ParseSP4000(const char* frame, std::size_t length, char* gross, char* tare, char* net) {
    if (length < kFrameLength) return kReadRejected;
    char grossField[kFieldLength + 1];
    char netField[kFieldLength + 1];
    long grossValue = 0;
    long netValue = 0;
    if (!ReadWholeField(frame + kGrossOffset, grossField, grossValue) ||
        !ReadWholeField(frame + kNetOffset, netField, netValue)) {
        ClearText(gross, kWeightTextSize);
        ClearText(tare, kWeightTextSize);
        ClearText(net, kWeightTextSize);
        return kReadNothing;
    }
    ClearText(tare, kWeightTextSize);
    std::snprintf(tare, kWeightTextSize, "%ld", grossValue - netValue);
    ClearText(gross, kWeightTextSize);
    std::memcpy(gross, grossField, kFieldLength);
    ClearText(net, kWeightTextSize);
    std::memcpy(net, netField, kFieldLength);
    return kReadStable;
}

int ReadSP2400(Channel& channel, int32_t model, char* gross) {
    return ReadWithFormat(kSP2400Format, channel, model, {gross});
}

int ReadSP4000(Channel& channel, int32_t model, char* gross, char* tare, char* net) {
    return ReadWithFormat(kSP4000Format, channel, model, {gross, tare, net});
}

namespace {
constexpr std::string_view kEpmSamples[] = {
    "    0001334 kg0001234 kg B/L\r\n",
    "       12.5 kg   12.5 kg B/L\r\n",
};
constexpr std::string_view kSP4000Samples[] = {kEpmSamples[0]};
}  // namespace

using SP2400Decoder = PolicyDecoder<kEpmReading, ParseSP2400, kFrameLength, true, TextRole::kGross>;

constexpr FrameFormat kSP2400Format{
    .name = "EPM SP2400",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = SP2400Decoder::decoder,
    .parse = SP2400Decoder::parse,
    .reading = kEpmReading,
    .samples = kEpmSamples,
};

using SP4000Decoder = PolicyDecoder<kEpmReading, ParseSP4000, kFrameLength, true, TextRole::kGross,
                                    TextRole::kTare, TextRole::kNet>;

constexpr FrameFormat kSP4000Format{
    .name = "EPM SP4000",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = SP4000Decoder::decoder,
    .parse = SP4000Decoder::parse,
    .reading = kEpmReading,
    .samples = kSP4000Samples,
};

}  // namespace dalvex
