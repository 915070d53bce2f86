// QMR / QMV protocol: Tordesa QMR and QMV indicators (models 10 and 11) send frames by
// themselves, STX, a status byte, the fields and ETX; the frame's length L (STX to ETX
// inclusive) tells which fields it carries:
//
//   L   offsets from the STX
//   10  2 net sign, 3-8 net
//   15  2 piece count sign, 3-6 piece count, 7 net sign, 8-13 net
//   17  2 net sign, 3-8 net, 10-15 tare
//   23  2 net sign, 3-8 net, 10-15 tare, 17-21 product code
//   28  2 piece count sign, 3-6 piece count, 7 net sign, 8-13 net, 15-20 tare,
//       22-26 product code
//
// Status byte: 'I' in motion, 'S' or 'N' out of range, 'P' or 'C' a reading, anything else
// an invalid frame. A sign byte '-' makes the value negative. Net and tare carry six
// characters, with the decimal ',' (or '.') at the same place in both; a frame without tare
// gives a zero tare with the net's decimals. The gross is not sent: it is net plus tare.
// Fields a frame does not carry stay all '0'; the piece count's and product code's characters
// must be digits (a blank reads as '0'). Nothing is sent to the indicator, and no unit is
// read.
#include "decoders/qmr.h"

#include <cstring>

#include "common/thread_error.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kWeightLength = 8;
constexpr int kCountLength = 5;
constexpr int kCodeLength = 6;
constexpr int kValueLength = 6;

// Where a frame of one length carries its fields; -1 for a field it does not carry.
struct Layout {
    std::size_t length;
    int countSign;
    int netSign;
    int tare;
    int code;
};
constexpr Layout kLayouts[] = {
    {10, -1, 2, -1, -1}, {15, 2, 7, -1, -1}, {17, -1, 2, 10, -1},
    {23, -1, 2, 10, 17}, {28, 2, 7, 15, 22},
};

// Read byte by byte, STX to ETX within 200 bytes, in four attempts of 10 seconds each: an
// indicator that sends less often than the limit is still read, and a silent one costs at
// most 40 seconds. A stop of the slot closes the link, which fails the read under way and
// ends the call at once. A reading in motion puts the previous five texts back.
constexpr ReadPolicy kQmrReading{CollectedFrames{
    .attempts = 4,
    .seconds = 10,
    .start = kStx,
    .end = kEtx,
    .maxLength = 200,
    .restoreOnMotion = true,
}};

void FillZeros(char* text, int length) {
    std::memset(text, '0', length);
    text[length] = '\0';
}

// Gives the tare the net's decimal ',' at net position `mark`: the place holds the tare's
// own ',' or a '0' of a tare the frame did not carry. False when the tare's digits do not
// line up with the net's (its ',' elsewhere, or a digit at the net's ','), since either
// would change the tare's value.
bool AlignTare(char* tare, int mark) {
    for (int i = 0; i < kWeightLength; ++i) {
        if (tare[i] == ',' && i != mark) return false;
    }
    if (mark < 0) return true;
    if (tare[mark] != ',' && tare[mark] != '0') return false;
    tare[mark] = ',';
    return true;
}

// The digits of a piece count or product code as the indicator sent them: a blank becomes
// '0'; false for any other character, which would read as something else than the code
// (an 'E' as an exponent, a ',' as decimals).
bool CheckCodeDigits(char* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (text[i] == ' ') text[i] = '0';
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The computed gross and the checks of net and tare; false when a text is not a weight.
bool FinishWeights(char* gross, char* tare, char* net) {
    if (!CheckDigits(net, kWeightLength) || !CheckDigits(tare, kWeightLength)) return false;
    const char* comma = static_cast<const char*>(std::memchr(net, ',', kWeightLength));
    if (!AlignTare(tare, comma == nullptr ? -1 : static_cast<int>(comma - net))) return false;
    // Six-character fields always sum within the gross's 8 characters, so an empty gross
    // means a net or tare that does not read as a number (a '-' among its digits).
    FormatComputedWeight(net, tare, gross);
    return gross[0] != '\0';
}

}  // namespace

int ParseQMR(const char* frame, std::size_t length, char* gross, char* tare, char* net, char* count,
             char* productCode) {
    const auto allZeros = [&] {
        for (char* text : {gross, tare, net}) FillZeros(text, kWeightLength);
        FillZeros(count, kCountLength);
        FillZeros(productCode, kCodeLength);
    };
    allZeros();
    if (length < 2) return kReadNothing;
    switch (frame[1]) {
        case 'I':
            return kReadInMotion;
        case 'S':
        case 'N':
            return kReadOutOfRange;
        case 'P':
        case 'C':
            break;
        default:
            return kReadNothing;
    }
    const void* etx = std::memchr(frame, kEtx, length);
    if (etx == nullptr) return kReadNothing;
    const auto frameLength = static_cast<std::size_t>(static_cast<const char*>(etx) - frame) + 1;
    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts) {
        if (candidate.length == frameLength) layout = &candidate;
    }
    if (layout == nullptr) return kReadNothing;

    if (frame[layout->netSign] == '-') net[0] = '-';
    std::memcpy(net + 2, frame + layout->netSign + 1, kValueLength);
    if (layout->tare >= 0) std::memcpy(tare + 2, frame + layout->tare, kValueLength);
    if (layout->countSign >= 0) {
        if (frame[layout->countSign] == '-') count[0] = '-';
        std::memcpy(count + 1, frame + layout->countSign + 1, kCountLength - 1);
    }
    if (layout->code >= 0) std::memcpy(productCode + 1, frame + layout->code, kCodeLength - 1);

    if (!CheckCodeDigits(count + 1, kCountLength - 1) ||
        !CheckCodeDigits(productCode + 1, kCodeLength - 1) || !FinishWeights(gross, tare, net)) {
        allZeros();
        return kReadNothing;
    }
    return kReadStable;
}

int ReadQMRSlot(Channel& channel, char* gross, char* tare, char* net, char* count,
                char* productCode) {
    return ReadWithFormat(kQmrFormat, channel, 0, {gross, tare, net, count, productCode});
}

namespace {

constexpr std::string_view kSamples[] = {
    "\x02P 0012,5\x03",  // net only
    "\x02"
    "C-0012 001,50\x03",              // piece count and net
    "\x02P-001,50 000,25\x03",        // net and tare
    "\x02P 01.500 00.250 12345\x03",  // net, tare, product code
    "\x02"
    "C 0150 01,500 00,250 00042\x03",  // all four
    "\x02I 001,50\x03",                // in motion
    "\x02S 001,50\x03",                // out of range
};

}  // namespace

using QMRDecoder = PolicyDecoder<kQmrReading, ParseQMR, 0, false, TextRole::kGross, TextRole::kTare,
                                 TextRole::kNet, TextRole::kCount, TextRole::kProductCode>;

constexpr FrameFormat kQmrFormat{
    .name = "QMR/QMV",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = QMRDecoder::decoder,
    .parse = QMRDecoder::parse,
    .reading = kQmrReading,
    .samples = kSamples,
    .ownExport = "ReadQMR",
};

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadQMR(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                                  char* productCode) try {
    dalvex::ClearThreadError();
    // The decoder writes all five texts.
    if (channel == nullptr || gross == nullptr || tare == nullptr || net == nullptr ||
        count == nullptr || productCode == nullptr) {
        return 0;
    }
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadQMRSlot(line, gross, tare, net, count, productCode);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
