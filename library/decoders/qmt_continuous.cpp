// QMT continuous protocol: Tordesa QMT indicators in continuous mode and Toledo 9091 / 8132
// (models 0, 2, 3). The indicator repeats a 17-byte frame without being asked:
//
//   offset  0     STX (0x02)
//           1     status A: bits 0-2 = decimal position code 0..7
//           2     status B: 0x02 negative, 0x04 out of range, 0x08 in motion,
//                 0x10 kilograms (clear: pounds)
//           3     status C, not used
//           4-9   weight, six characters
//           10-15 tare, six characters
//           16    CR (0x0D)
//
// Bytes after the CR (a checksum on some devices) are ignored. The gross is not sent: it is
// net plus tare. Readings in motion or out of range are decoded like stable ones.
#include "decoders/qmt_continuous.h"

#include <cstring>

#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kFrameLength = 17;
constexpr int kCrOffset = 16;
constexpr int kWeightOffset = 4;
constexpr int kTareOffset = 10;
constexpr int kFieldLength = 6;

// Four reads, each asking for what completes a frame and taking what has arrived besides,
// up to 200 bytes and a frame begun: a call ends as soon as a frame is in. Only the run of
// complete frames at the first STX counts, and its newest frame is decoded, so a backlog
// gives the latest reading. A read that fails or brings nothing is followed by a pause of
// 10 ms and the next read (a failed read does not end the call); bytes that a silent read
// separates are not joined into a frame.
constexpr ReadPolicy kQmtContinuousReading{[] {
    EndByteFrames frames = StreamedFrames("\x02", kFrameLength, kCr);
    frames.listen.emptyReadDropsKept = true;
    frames.listen.retryFailedReads = true;
    frames.firstStartOnly = true;
    frames.textSearch = true;
    return frames;
}()};
static_assert(kCrOffset == kFrameLength - 1);

// The value of a six-character field after the digit check, in transmitted units: digits
// and at most one ',' whose index is stored in `mark` (-1 when none). The sign travels in
// status byte B, so a '-' inside a field (which the digit check lets through) makes the
// field unreadable: the net text it gives is no weight text either.
bool ReadField(const char* field, long& value, int& mark) {
    value = 0;
    mark = -1;
    for (int i = 0; i < kFieldLength; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
        } else if (c == ',' && mark < 0) {
            mark = i;
        } else {
            return false;
        }
    }
    return true;
}

// The sign and six characters of the gross, net + tare, laid out like the weight field
// (same place for the ','). False when the sum cannot be formed exactly: the fields do not
// read as numbers with their marks at the same place, or the sum needs more than six
// characters. Summing the raw fields as integers would give a plainly wrong gross in those
// cases, so the gross is then left empty.
bool ComputeGross(char sign, const char* weight, const char* tare, char& grossSign,
                  char* grossDigits) {
    long weightValue = 0;
    long tareValue = 0;
    int weightMark = -1;
    int tareMark = -1;
    if (!ReadField(weight, weightValue, weightMark) || !ReadField(tare, tareValue, tareMark) ||
        weightMark != tareMark) {
        return false;
    }
    if (sign == '-') weightValue = -weightValue;
    const long sum = weightValue + tareValue;
    const long magnitude = sum < 0 ? -sum : sum;
    const int digits = weightMark < 0 ? kFieldLength : kFieldLength - 1;
    // The magnitude with leading zeros in `digits` characters; a longer one does not fit.
    char text[kFieldLength];
    long rest = magnitude;
    for (int i = digits - 1; i >= 0; --i, rest /= 10) text[i] = static_cast<char>('0' + rest % 10);
    if (rest != 0) return false;
    grossSign = sum < 0 ? '-' : '0';
    for (int i = 0, from = 0; i < kFieldLength; ++i) {
        grossDigits[i] = (i == weightMark) ? ',' : text[from++];
    }
    return true;
}

// Writes sign and six characters by the decimal position code (status byte A bits 0-2).
// With codes 0 and 1 the last two or the last one of the six characters become '0'; codes
// 3 to 7 put ',' before the last 1 to 5 characters. Every piece has its width, so the text
// is 8 characters even when a NUL cuts a field short (the piece is then padded with spaces).
void FormatByCode(int code, char sign, const char* six, char* text) {
    // One piece: the first `width` characters of `from`, up to a NUL, right-aligned with
    // spaces in `width` characters.
    const auto piece = [](char* out, const char* from, int width) {
        const auto length = static_cast<int>(strnlen(from, static_cast<std::size_t>(width)));
        std::memset(out, ' ', static_cast<std::size_t>(width - length));
        std::memcpy(out + (width - length), from, static_cast<std::size_t>(length));
        return out + width;
    };
    char out[kWeightTextSize] = {};
    out[0] = sign;
    switch (code) {
        case 0:
        case 1:
        case 2: {
            // '0', then 4, 5 or 6 characters and '0' for each one left out.
            out[1] = '0';
            char* end = piece(out + 2, six, 4 + code);
            std::memset(end, '0', static_cast<std::size_t>(2 - code));
            break;
        }
        default: {
            const int decimals = code - 2;  // 1 to 5
            const int whole = kFieldLength - decimals;
            char* mark = piece(out + 1, six, whole);
            *mark = ',';
            piece(mark + 1, six + whole, decimals);
            break;
        }
    }
    std::memcpy(text, out, kWeightTextSize);
}

}  // namespace

int ParseQMTContinuous(const char* frame, char* gross, char* tare, char* net, char* unit) {
    // One byte more than the frame, zero, so that the checks that run towards the CR end
    // inside the copy even if the byte at the CR's place is something else.
    char copy[kFrameLength + 1] = {};
    std::memcpy(copy, frame, kFrameLength);
    const auto statusB = static_cast<unsigned char>(copy[2]);
    const char sign = (statusB & 0x02) ? '-' : '0';

    // The unit is written before any check, so a rejected frame still reports it.
    if (unit != nullptr) std::memcpy(unit, (statusB & 0x10) ? "kg" : "lb", 3);

    int result = kReadStable;
    if (statusB & 0x04) {
        result = kReadOutOfRange;
    } else if (statusB & 0x08) {
        result = kReadInMotion;
    }

    // The check covers the weight and the first two tare characters. Over the tare it
    // always stops at the CR; it only normalises spaces and '.' up to the first character
    // outside its set.
    if (!CheckDigits(copy + kWeightOffset, 8)) return kReadNothing;
    CheckDigits(copy + kTareOffset, 8);

    char* weight = copy + kWeightOffset;
    char* tareField = copy + kTareOffset;
    const int code = static_cast<unsigned char>(copy[1]) & 0x07;

    char grossSign = '0';
    char grossDigits[kFieldLength];
    if (ComputeGross(sign, weight, tareField, grossSign, grossDigits)) {
        FormatByCode(code, grossSign, grossDigits, gross);
    } else {
        ClearText(gross, kWeightTextSize);
    }
    FormatByCode(code, sign, weight, net);
    FormatByCode(code, '0', tareField, tare);
    return result;
}

int ReadQMTContinuous(Channel& channel, int32_t model, char* gross, char* tare, char* net,
                      char* unit) {
    return ReadWithFormat(kQmtContinuousFormat, channel, model, {gross, tare, net, unit});
}

namespace {
constexpr std::string_view kQmtSamples[] = {
    "\x02"
    "20 001234000100\r",  // stable, kilograms
    "\x02"
    "4: 001234000100\r",  // negative, in motion, two decimals
    "\x02"
    "7< 999999999999\r",  // out of range, gross too long
};
}  // namespace

using QMTContinuousDecoder =
    PolicyDecoder<kQmtContinuousReading, ParseQMTContinuous, kFrameLength, true, TextRole::kGross,
                  TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kQmtContinuousFormat{
    .name = "QMT continuous",
    .framing = k7E2,
    .exchange = Exchange::kContinuous,
    .decoder = QMTContinuousDecoder::decoder,
    .parse = QMTContinuousDecoder::parse,
    .reading = kQmtContinuousReading,
    .samples = kQmtSamples,
};

}  // namespace dalvex
