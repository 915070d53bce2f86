// Micheletti protocol: Micheletti Comercial (model 14) and Industrial (model 15) indicators.
// The indicator answers the single byte SOH (0x01) with 14 bytes:
//
//   offset  0      SOH (0x01)
//           1      status, a binary code: 1 stable, 2 in motion, 3 or 4 out of range
//           2-7    net weight: six digits, or '-' and five digits
//           8-13   tare: six digits
//
// The values are whole numbers; the Comercial model's are thousandths of a kilogram. The
// gross is not sent: it is net plus tare.
#include "decoders/micheletti.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoders/decimal_separator.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_field.h"

namespace dalvex {
namespace {

constexpr char kSoh = 0x01;
constexpr uint32_t kFrameLength = 14;
constexpr int kStatusOffset = 1;
constexpr int kNetOffset = 2;
constexpr int kTareOffset = 8;
constexpr int kFieldLength = 6;

constexpr char kRequest[] = {kSoh};

// The answer is taken as soon as its 14 bytes are in, from the first SOH on; until then a read
// asks for the bytes it lacks.
FrameVerdict AnswerAt(std::string_view bytes) {
    const std::size_t soh = bytes.find(kSoh);
    if (soh == std::string_view::npos) return FrameVerdict::NeedMore(kFrameLength);
    const std::size_t have = bytes.size() - soh;
    return have >= kFrameLength ? FrameVerdict::Frame(soh)
                                : FrameVerdict::NeedMore(kFrameLength - have);
}

// SOH, then an answer gathered into 40 bytes for up to a second, in reads of the bytes it
// lacks (32 at the most), four times at the most. Silence ends the call; an unusable answer
// asks again.
constexpr ReadPolicy kMichelettiReading{Answers{
    .attempts = 4,
    .seconds = 1,
    .request = {kRequest, sizeof kRequest},
    .readSize = 32,
    .keep = 8,
    .answer = AnswerAt,
}};

// Above this net a scale that sends thousandths is beyond its range.
constexpr long kComercialNetMax = 30000;

// The value of a text read in the C manner: leading blanks, an optional sign, then digits up
// to the first other character; 0 when there are none (an empty text).
long LeadingInteger(const char* text) {
    while (*text == ' ') ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

// The values of a frame have at most seven digits: a net or tare of six, a sum of seven.
constexpr long kValueLimit = 10000000;

// A whole number as an 8-character weight text: the sign ('-' or '0') and seven digits.
void FormatWhole(long value, char* text) {
    text[0] = value < 0 ? '-' : '0';
    WriteDigits((value < 0 ? -value : value) % kValueLimit, kWeightTextSize - 2, text + 1);
    text[kWeightTextSize - 1] = '\0';
}

// Thousandths as "0000.000" with the user's separator: four integer digits, or a '-' and
// three, so that the text keeps its 8 characters. The values of a frame always fit.
void FormatThousandths(long value, char* text) {
    const long magnitude = (value < 0 ? -value : value) % kValueLimit;
    const long whole = magnitude / 1000;
    const long thousandths = magnitude % 1000;
    if (value < 0) {
        std::snprintf(text, kWeightTextSize, "-%03ld%c%03ld", whole % 1000, DecimalSeparator(),
                      thousandths);
    } else {
        std::snprintf(text, kWeightTextSize, "%04ld%c%03ld", whole % 10000, DecimalSeparator(),
                      thousandths);
    }
}

// Rewrites a written text as thousandths; an empty one reads as 0.
void ScaleText(char* text) { FormatThousandths(LeadingInteger(text), text); }

}  // namespace

int ParseMicheletti(const char* frame, char* gross, char* tare, char* net, char* unit) {
    char copy[kFrameLength];
    std::memcpy(copy, frame, kFrameLength);
    if (unit != nullptr) std::memcpy(unit, "kg", kUnitTextSize);

    int result = kReadNothing;
    switch (static_cast<unsigned char>(copy[kStatusOffset])) {
        case 0x01:
            result = kReadStable;
            break;
        case 0x02:
            result = kReadInMotion;
            break;
        case 0x03:
        case 0x04:
            result = kReadOutOfRange;
            break;
        default:
            break;
    }

    // Digits (spaces read as '0'); the net may start with '-'. The digit check alone would let
    // a '-', ',' or '.' inside a field through, and the gross would then be summed from the
    // digits before it.
    const bool negative = copy[kNetOffset] == '-';
    const char* netDigits = copy + kNetOffset + (negative ? 1 : 0);
    const int netLength = kFieldLength - (negative ? 1 : 0);
    char tareDigits[kFieldLength];
    std::memcpy(tareDigits, copy + kTareOffset, kFieldLength);
    if (!CheckDigits(tareDigits, kFieldLength) || !IsWeightField(tareDigits, kFieldLength, false) ||
        !IsWeightField(netDigits, netLength, false)) {
        return kReadRejected;
    }

    const auto valueOf = [](const char* digits, int length) {
        long value = 0;
        for (int i = 0; i < length; ++i)
            value = value * 10 + (digits[i] == ' ' ? 0 : digits[i] - '0');
        return value;
    };
    const long netValue = negative ? -valueOf(netDigits, netLength) : valueOf(netDigits, netLength);
    const long tareValue = valueOf(tareDigits, kFieldLength);
    FormatWhole(netValue, net);
    FormatWhole(tareValue, tare);
    FormatWhole(netValue + tareValue, gross);
    return result;
}

int ReadMicheletti(Channel& channel, MichelettiValues values, char* gross, char* tare, char* net,
                   char* unit) {
    const auto parse = [=](std::string_view answer) {
        return ParseMicheletti(answer.data(), gross, tare, net, unit);
    };
    // An answer's texts are scaled, and so are those of a silent scale (a silent Comercial
    // scale reads as zeros); unusable answers and a failed link leave nothing written.
    ReadEnd end = ReadEnd::kReading;
    int result = ReadFrame(channel, kMichelettiReading,
                           {{TextRole::kNet, net},
                            {TextRole::kTare, tare},
                            {TextRole::kGross, gross},
                            {TextRole::kUnit, unit}},
                           parse, &end);
    if (end == ReadEnd::kRefused || end == ReadEnd::kLinkFailed) return kReadNothing;

    if (values == MichelettiValues::kThousandths) {
        // Beyond the range a whole reading of zero is written, and the reading says so.
        if (LeadingInteger(net) > kComercialNetMax) {
            for (char* text : {net, tare, gross}) std::memcpy(text, "00000000", kWeightTextSize);
            result = kReadOutOfRange;
        }
        ScaleText(net);
        ScaleText(tare);
        ScaleText(gross);
    }
    return result;
}

int ReadMichelettiComercial(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
                            char* unit) {
    return ReadMicheletti(channel, MichelettiValues::kThousandths, gross, tare, net, unit);
}

int ReadMichelettiIndustrial(Channel& channel, int32_t /*model*/, char* gross, char* tare,
                             char* net, char* unit) {
    return ReadMicheletti(channel, MichelettiValues::kWhole, gross, tare, net, unit);
}

namespace {
constexpr std::string_view kMichelettiSamples[] = {
    "\x01\x01"
    "001234000100",  // stable
    "\x01\x02"
    "-00500000250",  // negative, in motion
    "\x01\x04"
    "000000000000",  // out of range
};
constexpr FrameParse kMichelettiParse =
    FrameParser<ParseMicheletti, kFrameLength, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                TextRole::kUnit>();
}  // namespace

constexpr FrameFormat kMichelettiComercialFormat{
    .name = "Micheletti, thousandths",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadMichelettiComercial, TextRole::kGross, TextRole::kTare,
                               TextRole::kNet, TextRole::kUnit>(),
    .parse = kMichelettiParse,
    .reading = kMichelettiReading,
    .samples = kMichelettiSamples,
    // SOH only asks for a reading.
    .harmlessRequest = true,
};

constexpr FrameFormat kMichelettiIndustrialFormat{
    .name = "Micheletti, whole",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadMichelettiIndustrial, TextRole::kGross, TextRole::kTare,
                               TextRole::kNet, TextRole::kUnit>(),
    .parse = kMichelettiParse,
    .reading = kMichelettiReading,
    .samples = kMichelettiSamples,
    // SOH only asks for a reading.
    .harmlessRequest = true,
};

}  // namespace dalvex
