// QMC protocol: Tordesa QMC indicators (model 7) print text lines, which the decoder listens
// to without asking. There is no start byte: columns count from the first byte of a burst.
//
//   totals line       "TOTAL" at 0-4; 7-10 a four-character number (written as the net,
//                     after four '0'); 17-24 a weight (the gross); unit "TO"
//   piece-count line  "PCS" at 14-16; 5-12 the count (written as the net); unit "PC"
//   weighing line     anything else; 5-12 gross, 19-26 tare, 33-40 net, 42-43 the unit as
//                     printed
//
// Texts a line does not carry are "00000000". Only the first line of a burst is decoded, so
// a burst that starts in the middle of a printout gives no reading; the next one does.
#include "decoders/qmc.h"

#include <cstring>

#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kField = 8;

constexpr std::size_t kTotalsCountOffset = 7;
constexpr std::size_t kTotalsCountLength = 4;
constexpr std::size_t kTotalsWeightOffset = 17;
constexpr std::size_t kPiecesTagOffset = 14;
constexpr std::size_t kPiecesCountOffset = 5;
constexpr std::size_t kGrossOffset = 5;
constexpr std::size_t kTareOffset = 19;
constexpr std::size_t kNetOffset = 33;
constexpr std::size_t kUnitOffset = 42;

// A burst is read 50 bytes at a time into 200 bytes; a silent line gives up after 1 second.
// The burst is gathered for at most 2 seconds, so that a line that never falls quiet (a byte
// every few hundred milliseconds) cannot hold the call for good.
constexpr ReadPolicy kQmcReading{Bursts{
    .readSize = 50,
    .keep = 150,
    .firstByteSeconds = 1,
    .burstSeconds = 2,
}};

bool StartsWith(const char* line, std::size_t length, std::size_t offset, const char* tag) {
    const std::size_t n = std::strlen(tag);
    return length >= offset + n && std::memcmp(line + offset, tag, n) == 0;
}

// Writes `n` characters and the terminator into a text the caller may have left out.
void Put(char* text, const char* from, std::size_t n) {
    if (text == nullptr) return;
    std::memcpy(text, from, n);
    text[n] = '\0';
}

}  // namespace

int ParseQMC(const char* line, std::size_t length, char* gross, char* tare, char* net, char* unit) {
    // The weight texts are built here and checked before anything reaches the caller.
    char g[kWeightTextSize] = "00000000";
    char t[kWeightTextSize] = "00000000";
    char n[kWeightTextSize] = "00000000";
    char u[kUnitTextSize] = {};
    bool ok = false;
    if (StartsWith(line, length, 0, "TOTAL")) {
        if (length >= kTotalsWeightOffset + kField) {
            std::memcpy(g, line + kTotalsWeightOffset, kField);
            std::memcpy(n + kField - kTotalsCountLength, line + kTotalsCountOffset,
                        kTotalsCountLength);
            std::memcpy(u, "TO", 2);
            ok = CheckDigits(g, kField) && CheckDigits(n, kField);
        }
    } else if (StartsWith(line, length, kPiecesTagOffset, "PCS")) {
        std::memcpy(n, line + kPiecesCountOffset, kField);
        std::memcpy(u, "PC", 2);
        ok = CheckDigits(n, kField);
    } else if (length >= kUnitOffset + 2) {
        std::memcpy(g, line + kGrossOffset, kField);
        std::memcpy(t, line + kTareOffset, kField);
        std::memcpy(n, line + kNetOffset, kField);
        std::memcpy(u, line + kUnitOffset, 2);
        ok = CheckDigits(n, kField) && CheckDigits(g, kField) && CheckDigits(t, kField);
    }
    if (!ok) {
        ClearText(gross, kWeightTextSize);
        ClearText(tare, kWeightTextSize);
        ClearText(net, kWeightTextSize);
        ClearText(unit, kUnitTextSize);
        return kReadNothing;
    }
    Put(gross, g, kField);
    Put(tare, t, kField);
    Put(net, n, kField);
    Put(unit, u, 2);
    return kReadStable;
}

int ReadQMC(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    return ReadWithFormat(kQmcFormat, channel, model, {gross, tare, net, unit});
}

namespace {

// Each line as printed, without its line end: every byte is needed (the unit is the last
// column of a weighing line).
constexpr std::string_view kQmcSamples[] = {
    "PESO 0012,500 TARA 0000,250 LIQ. 0012,250 kg",
    "QTDE 00000150 PCS",
    "TOTAL  0012      0150,000",
};

// The shortest line a burst can hold: the piece-count line.
constexpr std::size_t kShortestLine = kPiecesTagOffset + 3;

}  // namespace

using QMCDecoder = PolicyDecoder<kQmcReading, ParseQMC, kShortestLine, true, TextRole::kGross,
                                 TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kQmcFormat{
    .name = "QMC",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = QMCDecoder::decoder,
    .parse = QMCDecoder::parse,
    .reading = kQmcReading,
    .samples = kQmcSamples,
};

}  // namespace dalvex
