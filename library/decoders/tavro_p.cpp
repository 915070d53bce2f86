// TAVRO P protocol: Zantor TAVRO P scales (model 5). Asked with ENQ (0x05), the scale answers
// one frame between STX (0x02) and ETX (0x03):
//
//   short (ETX at 6)     1-5 five weight characters, or '-' at 1 and four at 2-5
//   long, net only       1 status or sign; 2-7 net, six characters with a '.'; ETX at 8
//   long, net and tare   1 status or sign; 2-7 net; 8 separator; 9-14 tare; ETX at 15 or later
//
// Byte 1: 'I' in motion, 'S' or 'N' out of range, '-' negative. Weights are written without
// their decimal point, as integers in units of the scale's last digit; the gross of a long
// answer is net plus tare. The short answer fills the gross only.
//
// A scale that does not answer may be set to another speed: the decoder then moves the serial
// line through the usual speeds until one answers (ReadTAVROP).
#include "decoders/tavro_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "acquisition/channel.h"
#include "acquisition/line_settings.h"
#include "decoders/decoder_clock.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kField = 8;
constexpr int kShortEtxOffset = 6;
constexpr int kNetOffset = 2;
constexpr int kFieldLength = 6;
constexpr int kNetOnlyEtxOffset = 8;
constexpr int kTareOffset = 9;
constexpr int kTareEtxOffset = 15;

constexpr int kRequests = 6;
constexpr uint32_t kBufferSize = 50;
constexpr int32_t kFirstSpeed = 1200;
// Waiting for the rest of an answer that arrived in pieces is bounded per call, so that a
// line that never completes a frame costs at most this on top of the requests' time-outs.
constexpr std::time_t kPieceLimitSeconds = 2;

// The answer among the received bytes: an ETX with an STX at least 6 bytes before it and
// none nearer, the first such pair (noise before the start byte, and an STX and ETX too
// close to frame anything, are passed over). False when there is none.
bool Locate(const char* bytes, uint32_t have, uint32_t& stx, uint32_t& etx) {
    bool seen = false;
    for (uint32_t i = 0; i < have; ++i) {
        if (bytes[i] == kStx) {
            stx = i;
            seen = true;
        } else if (bytes[i] == kEtx && seen) {
            if (i - stx >= kShortEtxOffset) {
                etx = i;
                return true;
            }
            seen = false;
        }
    }
    return false;
}

// True when the last STX received has no ETX after it yet: an answer still arriving.
bool AnswerUnderway(const char* bytes, uint32_t have) {
    const std::string_view received(bytes, have);
    const std::size_t stx = received.rfind(kStx);
    if (stx == std::string_view::npos) return false;
    return received.find(kEtx, stx) == std::string_view::npos;
}

// Writes `prefix`, then `digits` up to their first NUL, into a weight text, as printf's
// "%s%s" would within the text's 8 characters.
void PutDigits(char* text, std::string_view prefix, const char* digits) {
    std::memcpy(text, prefix.data(), prefix.size());
    const std::size_t length = strnlen(digits, kWeightTextSize - 1 - prefix.size());
    std::memcpy(text + prefix.size(), digits, length);
    text[prefix.size() + length] = '\0';
}

// Reads a text of digits with an optional leading '-' (after the digit check); false for
// anything else.
bool ReadInteger(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int ParseTAVROP(const char* frame, int etxOffset, char* gross, char* tare, char* net, char* unit) {
    if (unit != nullptr) std::memcpy(unit, "kg", 3);
    const char status = frame[1];
    if (status == 'I') return kReadInMotion;
    if (status == 'S' || status == 'N') return kReadOutOfRange;

    char scratch[3][kWeightTextSize];
    if (gross == nullptr) gross = scratch[0];
    if (tare == nullptr) tare = scratch[1];
    if (net == nullptr) net = scratch[2];

    if (etxOffset <= kShortEtxOffset) {
        // The weight's characters as sent, up to a NUL: four after a '-', else five.
        char weight[6] = {};
        if (status == '-') {
            std::memcpy(weight, frame + 2, 4);
            PutDigits(gross, "-000", weight);
        } else {
            std::memcpy(weight, frame + 1, 5);
            PutDigits(gross, "000", weight);
        }
        return CheckDigits(gross, kField) ? kReadStable : kReadRejected;
    }

    // The fields must lie before the ETX: a frame cut short is not read beyond its end.
    const bool withTare = etxOffset != kNetOnlyEtxOffset;
    if (etxOffset < kNetOnlyEtxOffset || (withTare && etxOffset < kTareEtxOffset)) {
        return kReadRejected;
    }
    const char* field = frame + kNetOffset;
    const char* point = static_cast<const char*>(std::memchr(field, '.', kFieldLength));
    const int decimals = point == nullptr ? 0 : kFieldLength - 1 - static_cast<int>(point - field);

    // Net: the sign, then the digits of the field without its point. A field without a point
    // keeps all six digits, so that no digit of the value is lost.
    char digits[kFieldLength + 1] = {};
    int count = 0;
    for (int i = 0; i < kFieldLength; ++i) {
        if (field[i] != '.') digits[count++] = field[i];
    }
    const std::string_view netPrefix = status == '-' ? "-00" : "000";
    PutDigits(net, netPrefix.substr(0, count == kFieldLength ? 2 : 3), digits);

    if (!withTare) {
        std::memcpy(tare, "00000000", kWeightTextSize);
    } else {
        // The tare has its point where the net has it: that character is dropped.
        char tareDigits[kFieldLength + 1] = {};
        int tareCount = 0;
        for (int i = 0; i < kFieldLength; ++i) {
            if (decimals > 0 && i == kFieldLength - 1 - decimals) continue;
            tareDigits[tareCount++] = frame[kTareOffset + i];
        }
        PutDigits(tare, tareCount == kFieldLength ? "00" : "000", tareDigits);
    }

    if (!CheckDigits(net, kField) || !CheckDigits(tare, kField)) return kReadRejected;
    long netValue = 0;
    long tareValue = 0;
    if (!ReadInteger(net, netValue) || !ReadInteger(tare, tareValue)) return kReadRejected;
    // The gross is the integer sum, right-aligned in 8 characters; the check turns the blanks
    // into '0'. A sum that needs more room is refused.
    char sum[kWeightTextSize];
    if (!PrintWeight(netValue + tareValue, 0, sum)) return kReadRejected;
    MoveSignToFront(sum);
    if (!CheckDigits(sum, kField)) return kReadRejected;
    std::memcpy(gross, sum, kWeightTextSize);
    return kReadStable;
}

int ReadTAVROP(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
               char* unit) {
    const CallerTexts texts{{TextRole::kNet, net},
                            {TextRole::kTare, tare},
                            {TextRole::kGross, gross},
                            {TextRole::kUnit, unit}};
    texts.Clear();

    const WholeSeconds start = Clock().Now();
    int32_t nextSpeed = kFirstSpeed;
    int32_t present = 0;
    bool presentRead = false;
    for (int request = 1;; ++request) {
        const char enq = kEnq;
        channel.Write(&enq, 1);

        char bytes[kBufferSize];
        uint32_t have = 0;
        if (!channel.Read(bytes, kBufferSize, have)) return kReadNothing;
        // An answer split over two reads (a TCP segment, a late scale) is completed.
        while (have > 0 && have < kBufferSize && AnswerUnderway(bytes, have) &&
               Clock().Now() - start < kPieceLimitSeconds) {
            uint32_t got = 0;
            if (!channel.Read(bytes + have, kBufferSize - have, got)) {
                return kReadNothing;
            }
            if (got == 0) break;
            have += got;
        }

        uint32_t stx = 0;
        uint32_t etx = 0;
        if (Locate(bytes, have, stx, etx)) {
            const int result =
                ParseTAVROP(bytes + stx, static_cast<int>(etx - stx), gross, tare, net, unit);
            if (result == kReadInMotion) {
                texts.Restore();
                if (unit != nullptr) std::memcpy(unit, "kg", 3);
            }
            return result;
        }
        if (request == kRequests) return kReadNothing;

        // No answer: try the line at the next speed. The speed the line has is skipped.
        if (!presentRead) {
            presentRead = true;
            if (!channel.LineSpeed(present)) present = 0;
        }
        nextSpeed *= 2;
        while (nextSpeed == present) nextSpeed *= 2;
        channel.ChangeLine(LineSettings{nextSpeed, k8N1});
    }
}

namespace {

// The parse over received bytes: the answer located as the read locates it.
int ParseTAVROPAnswer(const char* bytes, std::size_t length, char* gross, char* tare, char* net,
                      char* unit) {
    uint32_t stx = 0;
    uint32_t etx = 0;
    const uint32_t have = static_cast<uint32_t>(std::min<std::size_t>(length, kBufferSize));
    if (!Locate(bytes, have, stx, etx)) return kReadNothing;
    return ParseTAVROP(bytes + stx, static_cast<int>(etx - stx), gross, tare, net, unit);
}

constexpr std::string_view kTavroPSamples[] = {
    "\x02 12.345 00.250\x03",  // net and tare
    "\x02-01.500\x03",         // negative net only
    "\x02"
    "01234\x03",        // short answer
    "\x02I12.345\x03",  // in motion
};

}  // namespace

constexpr FrameFormat kTavroPFormat{
    .name = "TAVRO P",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadTAVROP, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseTAVROPAnswer, kShortEtxOffset + 1, TextRole::kGross, TextRole::kTare,
                         TextRole::kNet, TextRole::kUnit>(),
    .samples = kTavroPSamples,
    // ENQ only asks for a reading.
    .harmlessRequest = true,
};

}  // namespace dalvex
