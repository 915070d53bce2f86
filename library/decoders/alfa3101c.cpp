// Alfa 3101C protocol (model 20). The indicator transmits text lines; a line is what follows
// an LF (0x0A) up to the next CR (0x0D), at most 20 characters, in fixed positions:
//
//   position  0-2    "**:" weight in motion, "PL:" net reading, anything else a plain weight
//             3      '-' negative, anything else positive
//             4-8    weight, five digits
//             9      taken into the net as its seventh character as it stands
//             10-13  not used
//             14-18  tare, five digits
//             19     not used
//
// A line holding "SOB" or "SAT" anywhere reports the indicator out of range. The gross of a
// net reading is net plus tare (a whole number, or with the net's decimals when a value has
// some); a plain reading's gross is its weight.
#include "decoders/alfa3101c.h"

#include <cstring>
#include <string_view>

#include "decoders/decoder_clock.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_field.h"

namespace dalvex {
namespace {

constexpr char kLf = 0x0A;
constexpr uint32_t kReadSize = 88;
// The CR must be among the first 21 characters after the LF.
constexpr uint32_t kLineReach = 21;
// The positions of a line the decoder looks at; beyond the line's end they read as NUL.
constexpr int kLinePositions = 22;
constexpr int kSignPosition = 3;
constexpr int kWeightPosition = 4;
constexpr int kWeightLength = 5;
constexpr int kNetCharacters = 7;  // sign, five weight digits, position 9
constexpr int kTarePosition = 14;
constexpr int kTareLength = 5;
constexpr int kEmptyReadsMax = 4;
// Reads per call: a line is at most 22 bytes, so a stream of lines gives one in every read;
// a line that never comes cannot hold the reader beyond these.
constexpr int kReadsMax = 8;
constexpr int kPauseMs = 10;

// True when the text (after the digit check) is a sign or digit, then digits with at most
// one ',' and nothing but blanks after them.
bool ReadsAsNumber(const char* text, long& whole, bool& fraction) {
    whole = 0;
    fraction = false;
    int i = 0;
    const bool negative = text[0] == '-';
    if (negative) ++i;
    int digits = 0;
    for (; text[i] != '\0' && text[i] != ' '; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            if (!fraction) whole = whole * 10 + (text[i] - '0');
            ++digits;
        } else if (text[i] == ',' && !fraction) {
            fraction = true;
        } else {
            return false;
        }
    }
    for (; text[i] == ' '; ++i) {
    }
    if (text[i] != '\0' || digits == 0) return false;
    if (negative) whole = -whole;
    return true;
}

}  // namespace

int ParseAlfa3101C(const char* line, char* gross, char* net, char* tare) {
    char l[kLinePositions] = {};
    std::memcpy(l, line, strnlen(line, kLinePositions));

    const int result = std::memcmp(l, "**:", 3) == 0 ? kReadInMotion : kReadStable;

    char netText[kWeightTextSize] = {};
    netText[0] = l[kSignPosition] == '-' ? '-' : '0';
    std::memcpy(netText + 1, l + kWeightPosition, kNetCharacters - 1);
    // A weight of spaces only, or with a stray sign or a second mark, is no reading.
    if (!IsWeightField(l + kWeightPosition, kWeightLength) ||
        !CheckDigits(netText, kWeightLength + 1)) {
        return kReadRejected;
    }

    char tareText[kWeightTextSize] = {};
    std::memcpy(tareText, l + kTarePosition, kTareLength);
    if (!CheckDigits(tareText, kTareLength)) return kReadRejected;

    char grossText[kWeightTextSize] = {};
    if (std::memcmp(l, "PL:", 3) == 0) {
        long netWhole = 0;
        long tareWhole = 0;
        bool netFraction = false;
        bool tareFraction = false;
        if (!ReadsAsNumber(netText, netWhole, netFraction) ||
            !ReadsAsNumber(tareText, tareWhole, tareFraction)) {
            return kReadRejected;
        }
        if (!netFraction && !tareFraction) {
            // Whole values: the gross is a whole number of at least six digits, a '-' in
            // front when negative; the sum of a seven-character net and a five-character
            // tare never needs more than seven characters.
            const long sum = netWhole + tareWhole;
            const long magnitude = sum < 0 ? -sum : sum;
            const int digits = magnitude >= 1000000 ? 7 : 6;
            char* out = grossText;
            if (sum < 0) *out++ = '-';
            WriteDigits(magnitude, digits, out);
        } else {
            // With decimals the gross is computed as every other computed weight: the sum
            // printed with the net's decimals in 8 characters. The net's decimals are its
            // digits after the ',' without the blank the line may leave at position 9.
            char netDigits[kWeightTextSize] = {};
            std::memcpy(netDigits, netText, kWeightTextSize);
            for (int i = kNetCharacters - 1; i > 0 && netDigits[i] == ' '; --i) netDigits[i] = '\0';
            FormatComputedWeight(netDigits, tareText, grossText);
            if (grossText[0] == '\0') return kReadRejected;
        }
    } else {
        std::memcpy(grossText, netText, kWeightTextSize);
    }
    std::memcpy(gross, grossText, kWeightTextSize);
    std::memcpy(net, netText, kWeightTextSize);
    std::memcpy(tare, tareText, kWeightTextSize);
    return result;
}

int ParseAlfa3101CFrame(const char* frame, std::size_t length, char* gross, char* net, char* tare) {
    if (length == 0 || frame[0] != kLf) return kReadNothing;
    const std::string_view after(frame + 1, length - 1);
    const std::size_t cr = after.find(kCr);
    if (cr == std::string_view::npos || cr >= kLineReach) return kReadNothing;
    const std::string_view lineBytes = after.substr(0, cr);
    if (lineBytes.find("SOB") != std::string_view::npos ||
        lineBytes.find("SAT") != std::string_view::npos) {
        return kReadOutOfRange;
    }
    char line[kLineReach + 1] = {};
    std::memcpy(line, lineBytes.data(), lineBytes.size());
    return ParseAlfa3101C(line, gross, net, tare);
}

int ReadAlfa3101C(Channel& channel, int32_t /*model*/, char* gross, char* net, char* tare) {
    CallerTexts{{TextRole::kGross, gross}, {TextRole::kNet, net}, {TextRole::kTare, tare}}.Clear();

    // Written by hand: a refused line is remembered (the call then ends in kReadRejected,
    // even on a failing link), and four empty reads end the call before its eight reads.
    int result = kReadNothing;  // kReadRejected once a line of this call has been refused
    int emptyReads = 0;
    FrameWindow window(kReadSize + kLineReach);
    bool keep = false;  // the window holds the start of a line for the next read
    for (int reads = 0; reads < kReadsMax; ++reads) {
        if (!keep) window.Clear();
        keep = false;
        uint32_t got = 0;
        if (!window.Append(channel, kReadSize, got)) return result;
        if (got == 0) {
            Clock().SleepMs(kPauseMs);
            if (++emptyReads == kEmptyReadsMax) return kReadNothing;
            continue;
        }
        const std::string_view bytes = window.View();
        const std::size_t lf = bytes.find(kLf);
        if (lf == std::string_view::npos) continue;
        const std::size_t begin = lf + 1;
        const std::size_t cr = bytes.find(kCr, begin);
        if (cr == std::string_view::npos || cr - begin >= kLineReach) {
            // A line still coming at the end of the block is completed by the next read;
            // one that runs on too long is discarded with its block.
            if (cr == std::string_view::npos && bytes.size() - begin < kLineReach) {
                window.DropFront(lf);
                keep = true;
            }
            continue;
        }
        const int parsed =
            ParseAlfa3101CFrame(bytes.data() + lf, bytes.size() - lf, gross, net, tare);
        if (parsed != kReadRejected) return parsed;
        result = kReadRejected;
    }
    return result;
}

namespace {
constexpr std::string_view kAlfa3101CSamples[] = {
    "\nPL: 01234 kg  00100 \r",  // net reading
    "\n**:-00500 kg  00000 \r",  // in motion, negative
    "\n  SAT               \r",  // out of range
};
// An LF and a CR.
constexpr std::size_t kShortestFrame = 2;
}  // namespace

constexpr FrameFormat kAlfa3101CFormat{
    .name = "Alfa 3101C",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadAlfa3101C, TextRole::kGross, TextRole::kNet, TextRole::kTare>(),
    .parse = FrameParser<ParseAlfa3101CFrame, kShortestFrame, TextRole::kGross, TextRole::kNet,
                         TextRole::kTare>(),
    .samples = kAlfa3101CSamples,
};

}  // namespace dalvex
