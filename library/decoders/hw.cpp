// HW protocol: Zantor TAVRO C and SELVO price-computing scales (model 9). The scale answers
// a single ENQ (0x05) with a frame of 22 or 27 bytes:
//
//   offset  0      STX (0x02)
//           1      status or sign: 'I' in motion, 'S' or 'N' out of range, '-' negative
//                  weight, anything else positive weight
//           2-6    weight, five characters (digits; a space or '.' is normalised)
//           7      not used
//           8-13   unit price (price per kilogram in force), six characters
//           14     not used
//           15-20  total price, six characters
//           21     ETX (0x03) in the short answer; not used in the long one
//           22-25  product code, four characters (long answer only)
//           26     ETX (long answer only)
//
// A price per kilogram goes the other way as STX, six characters (hundredths: four integer
// digits and two decimals, no separator) and ETX; the scale acknowledges with ACK (0x06).
#include "decoders/hw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "acquisition/channel.h"
#include "common/thread_error.h"
#include "decoders/decoder_clock.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr uint32_t kShortAnswer = 22;
constexpr uint32_t kLongAnswer = 27;
constexpr int kShortEtxOffset = 21;
constexpr int kLongEtxOffset = 26;
constexpr int kStatusOffset = 1;
constexpr int kWeightOffset = 2;
constexpr int kWeightLength = 5;
constexpr int kNetLength = 6;
constexpr int kUnitPriceOffset = 8;
constexpr int kTotalPriceOffset = 15;
constexpr int kPriceLength = 6;
constexpr int kCodeOffset = 22;
constexpr int kCodeLength = 4;

constexpr uint32_t kReceiveBufferSize = 100;
constexpr int kAnswerLimitSeconds = 1;
constexpr WholeSeconds kAckLimitSeconds = 1;
constexpr int kPriceAttempts = 4;
constexpr long long kMaxHundredths = 999999;

// Whether the answer among `bytes` is complete: a short answer has its ETX at offset 21; an
// answer without one there is a long one, complete with its ETX at offset 26. Until then the
// verdict tells how many bytes the answer lacks at the least, so that a read ends at the
// answer's last byte; an answer that does not start with STX, or a long one without its ETX,
// is none.
FrameVerdict AnswerVerdict(std::string_view bytes) {
    if (!bytes.empty() && bytes[0] != kStx) return FrameVerdict::NoFrame();
    if (bytes.size() < kShortAnswer) return FrameVerdict::NeedMore(kShortAnswer - bytes.size());
    if (bytes[kShortEtxOffset] == kEtx) return FrameVerdict::Frame(0, kShortAnswer);
    if (bytes.size() < kLongAnswer) return FrameVerdict::NeedMore(kLongAnswer - bytes.size());
    if (bytes[kLongEtxOffset] == kEtx) return FrameVerdict::Frame(0, kLongAnswer);
    return FrameVerdict::NoFrame();
}

// ENQ, then the answer gathered for up to a second, in reads of the bytes it still lacks
// (never more than the 100-byte buffer holds). A reading in motion leaves the caller's texts
// as they were.
constexpr char kRequest[] = {kEnq};
constexpr ReadPolicy kHwReading{Answers{
    .attempts = 1,
    .seconds = kAnswerLimitSeconds,
    .request = {kRequest, sizeof kRequest},
    .readSize = kReceiveBufferSize,
    .answer = AnswerVerdict,
    .restoreOnMotion = true,
}};

// Copies `length` characters of the frame into `text` and terminates it.
void CopyField(const char* from, int length, char* text) {
    std::memcpy(text, from, length);
    text[length] = '\0';
}

}  // namespace

int ParseHW(const char* frame, char* net, char* unitPrice, char* totalPrice, char* productCode) {
    const char status = frame[kStatusOffset];
    if (status == 'I') return kReadInMotion;
    if (status == 'S' || status == 'N') return kReadOutOfRange;

    // A text the caller did not give is decoded here and dropped, so that the checks on the
    // fields still decide the result.
    char scratchNet[kWeightTextSize];
    char scratchUnitPrice[kPriceTextSize];
    char scratchTotalPrice[kPriceTextSize];
    char scratchCode[kCodeTextSize];
    if (net == nullptr) net = scratchNet;
    if (unitPrice == nullptr) unitPrice = scratchUnitPrice;
    if (totalPrice == nullptr) totalPrice = scratchTotalPrice;
    if (productCode == nullptr) productCode = scratchCode;

    net[0] = status == '-' ? '-' : '0';
    CopyField(frame + kWeightOffset, kWeightLength, net + 1);
    // The first check only normalises spaces and '.'; the second one decides.
    CheckDigits(net + 1, kWeightLength);
    if (!CheckDigits(net, kNetLength)) return kReadRejected;

    CopyField(frame + kUnitPriceOffset, kPriceLength, unitPrice);
    if (!CheckDigits(unitPrice, kPriceLength)) return kReadRejected;

    CopyField(frame + kTotalPriceOffset, kPriceLength, totalPrice);
    if (!CheckDigits(totalPrice, kPriceLength)) return kReadRejected;

    if (frame[kShortEtxOffset] == kEtx) {
        CopyField("0000", kCodeLength, productCode);
    } else {
        CopyField(frame + kCodeOffset, kCodeLength, productCode);
    }
    return kReadStable;
}

int ReadHWSlot(Channel& channel, char* net, char* unitPrice, char* totalPrice, char* productCode) {
    return ReadWithFormat(kHwFormat, channel, 9, {net, unitPrice, totalPrice, productCode});
}

int WriteHWSlot(Channel& channel, const char* priceText) {
    // A text of fewer than six characters would put its terminator and whatever follows it
    // on the line as part of the price: it is not sent.
    if (priceText == nullptr || std::memchr(priceText, '\0', kPriceLength) != nullptr) return 0;
    char frame[kPriceLength + 2];
    frame[0] = kStx;
    std::memcpy(frame + 1, priceText, kPriceLength);
    frame[kPriceLength + 1] = kEtx;

    for (int attempt = 0; attempt < kPriceAttempts; ++attempt) {
        channel.Write(frame, sizeof frame);
        const WholeSeconds start = Clock().Now();
        do {
            char reply = 0;
            uint32_t got = 0;
            if (!channel.Read(&reply, 1, got)) return 0;
            if (got == 1 && reply == kAck) return 1;
        } while (Clock().Now() - start < kAckLimitSeconds);
    }
    return 0;
}

namespace {

// The parse over a received answer of `length` bytes: a complete short or long answer, or 0.
int ParseHWAnswer(const char* frame, std::size_t length, char* net, char* unitPrice,
                  char* totalPrice, char* productCode) {
    if (!AnswerVerdict({frame, length}).IsFrame()) return kReadNothing;
    const int result = ParseHW(frame, net, unitPrice, totalPrice, productCode);
    return result == kReadRejected ? kReadNothing : result;
}

// The price exchange of the format: the price text goes into the unit price's buffer and is
// sent from there.
int SendHWPrice(Channel& channel, double pricePerKg, ReadingTexts& texts) {
    FormatPriceText(pricePerKg, texts.unitPrice);
    return WriteHWSlot(channel, texts.unitPrice);
}

constexpr std::string_view kHwSamples[] = {
    "\x02 012.5 001250 015625\x03",       // stable, short answer
    "\x02-001.5 001000 000000 0042\x03",  // negative, long answer with product code
    "\x02I012.5 001250 015625\x03",       // in motion
    "\x02S012.5 001250 015625\x03",       // out of range
};

}  // namespace

using HwDecoder =
    PolicyDecoder<kHwReading, ParseHWAnswer, kShortAnswer, false, TextRole::kNet,
                  TextRole::kUnitPrice, TextRole::kTotalPrice, TextRole::kProductCode>;

constexpr FrameFormat kHwFormat{
    .name = "HW",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = HwDecoder::decoder,
    .parse = HwDecoder::parse,
    .reading = kHwReading,
    .samples = kHwSamples,
    // ENQ only asks for a reading.
    .harmlessRequest = true,
    .sendPrice = &SendHWPrice,
    .ownExport = "ReadHW",
};

void FormatPriceText(double price, char out[7]) {
    long long hundredths = 0;
    if (price > 0) {  // false for NaN too
        const double scaled = std::round(price * 100.0);
        hundredths = scaled >= static_cast<double>(kMaxHundredths) ? kMaxHundredths
                                                                   : static_cast<long long>(scaled);
    }
    std::snprintf(out, kPriceTextSize, "%06lld", hundredths);
}

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadHW(HANDLE* channel, char* net, char* unitPrice, char* totalPrice,
                                 char* productCode) try {
    dalvex::ClearThreadError();
    if (channel == nullptr) return 0;
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadHWSlot(line, net, unitPrice, totalPrice, productCode);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}

DALVEX_API int32_t WINAPI WriteHW(HANDLE* channel, const char* priceText) try {
    dalvex::ClearThreadError();
    if (channel == nullptr) return 0;
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::WriteHWSlot(line, priceText);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
