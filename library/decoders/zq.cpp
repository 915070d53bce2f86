// ZQ protocol: Tordesa ZQ counting and labelling indicators (model 13). Asked with ENQ (0x05)
// and 0xFF, the indicator answers one frame from STX (0x02) to ETX (0x03):
//
//   offset  0      STX
//           1-5    piece count; byte 1 is also the status: 'I' in motion, 'S' or 'N' out
//                  of range
//           7      net sign: '-' negative, anything else positive
//           8-13   net, six characters
//           15-20  tare, six characters
//           22-28  average piece weight, seven characters
//           30-35  manufacture date, six characters, as the indicator orders them
//           37-42  expiry date, six characters
//           44-49  product code, six characters
//           50...  not used, up to the ETX
//
// Bytes 6, 14, 21, 29, 36 and 43 are separators and not used. The gross is not sent: it is
// net plus tare, with the net's decimals. The dates are passed on as sent, unchecked.
#include "decoders/zq.h"

#include <cstring>

#include "common/thread_error.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kWeight = 8;
constexpr int kCountLength = 5;
constexpr int kSixLength = 6;
constexpr std::size_t kCountOffset = 1;
constexpr std::size_t kSignOffset = 7;
constexpr std::size_t kNetOffset = 8;
constexpr std::size_t kTareOffset = 15;
constexpr std::size_t kAverageOffset = 22;
constexpr std::size_t kAverageLength = 7;
constexpr std::size_t kManufactureOffset = 30;
constexpr std::size_t kExpiryOffset = 37;
constexpr std::size_t kCodeOffset = 44;
// STX, the fields up to the product code, and the ETX.
constexpr std::size_t kShortestAnswer = 51;

constexpr char kRequest[] = {kEnq, '\xFF'};

// ENQ 0xFF, then the answer byte by byte, STX to ETX within 200 bytes (no field holds an
// STX), in four attempts of 2 seconds. A failing link (a stop among others) ends the call:
// no request could get through. A reading in motion puts the previous texts back.
constexpr ReadPolicy kZqReading{CollectedFrames{
    .attempts = 4,
    .seconds = 2,
    .request = {kRequest, sizeof kRequest},
    .start = kStx,
    .end = kEtx,
    .maxLength = 200,
    .restoreOnMotion = true,
}};

// `n` '0' characters and the terminator.
void Zeros(char* text, int n) {
    std::memset(text, '0', static_cast<std::size_t>(n));
    text[n] = '\0';
}

struct Texts {
    char* gross;
    char* tare;
    char* net;
    char* count;
    char* productCode;
    char* averageWeight;
    char* manufactureDate;
    char* expiryDate;

    void FillZeros() const {
        Zeros(gross, kWeight);
        Zeros(tare, kWeight);
        Zeros(net, kWeight);
        Zeros(averageWeight, kWeight);
        Zeros(count, kCountLength);
        Zeros(productCode, kSixLength);
        Zeros(manufactureDate, kSixLength);
        Zeros(expiryDate, kSixLength);
    }
};

}  // namespace

int ParseZQ(const char* frame, std::size_t length, char* gross, char* tare, char* net, char* count,
            char* productCode, char* averageWeight, char* manufactureDate, char* expiryDate) {
    const Texts t{gross, tare, net, count, productCode, averageWeight, manufactureDate, expiryDate};
    t.FillZeros();
    const char status = length > 1 ? frame[1] : '\0';
    if (status == 'I') return kReadInMotion;
    if (status == 'S' || status == 'N') return kReadOutOfRange;
    // An answer cut short has no fields to read: it fails like a field the check refuses.
    if (length < kShortestAnswer) return kReadNothing;

    std::memcpy(count, frame + kCountOffset, kCountLength);
    if (frame[kSignOffset] == '-') net[0] = '-';
    std::memcpy(net + 2, frame + kNetOffset, kSixLength);
    std::memcpy(tare + 2, frame + kTareOffset, kSixLength);
    std::memcpy(averageWeight, frame + kAverageOffset, kAverageLength);
    std::memcpy(manufactureDate, frame + kManufactureOffset, kSixLength);
    std::memcpy(expiryDate, frame + kExpiryOffset, kSixLength);
    std::memcpy(productCode, frame + kCodeOffset, kSixLength);

    if (!CheckDigits(count, kCountLength) || !CheckDigits(averageWeight, kWeight) ||
        !CheckDigits(productCode, kSixLength) || !CheckDigits(net, kWeight) ||
        !CheckDigits(tare, kWeight)) {
        t.FillZeros();
        return kReadNothing;
    }
    FormatComputedWeight(net, tare, gross);
    return kReadStable;
}

int ReadZQSlot(Channel& channel, char* gross, char* tare, char* net, char* count, char* productCode,
               char* averageWeight, char* manufactureDate, char* expiryDate) {
    return ReadWithFormat(
        kZqFormat, channel, 0,
        {gross, tare, net, count, productCode, averageWeight, manufactureDate, expiryDate});
}

namespace {

// The parse over received bytes starting at the STX, up to the first ETX; 0 without one.
int ParseZQAnswer(const char* bytes, std::size_t length, char* gross, char* tare, char* net,
                  char* count, char* productCode, char* averageWeight, char* manufactureDate,
                  char* expiryDate) {
    const void* etx = std::memchr(bytes, kEtx, length);
    if (bytes[0] != kStx || etx == nullptr) return kReadNothing;
    return ParseZQ(bytes, static_cast<std::size_t>(static_cast<const char*>(etx) - bytes) + 1,
                   gross, tare, net, count, productCode, averageWeight, manufactureDate,
                   expiryDate);
}

constexpr std::string_view kZqSamples[] = {
    "\x02"
    "00125  01,250 00,100 0,01000 311226 300627 000042\x03",  // stable
    "\x02"
    "00125 -01,250 00,100 0,01000 311226 300627 000042\x03",  // negative net
    "\x02"
    "I0125  01,250 00,100 0,01000 311226 300627 000042\x03",  // in motion
};

}  // namespace

using ZQDecoder =
    PolicyDecoder<kZqReading, ParseZQ, 2, false, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                  TextRole::kCount, TextRole::kProductCode, TextRole::kAverageWeight,
                  TextRole::kManufactureDate, TextRole::kExpiryDate>;

constexpr FrameFormat kZqFormat{
    .name = "ZQ",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = ZQDecoder::decoder,
    .parse = FrameParser<ParseZQAnswer, 2, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kCount, TextRole::kProductCode, TextRole::kAverageWeight,
                         TextRole::kManufactureDate, TextRole::kExpiryDate>(),
    .reading = kZqReading,
    .samples = kZqSamples,
    // ENQ 0xFF only asks for a reading.
    .harmlessRequest = true,
    .ownExport = "ReadZQ",
};

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadZQ(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                                 char* productCode, char* averageWeight, char* manufactureDate,
                                 char* expiryDate) try {
    dalvex::ClearThreadError();
    if (channel == nullptr || gross == nullptr || tare == nullptr || net == nullptr ||
        count == nullptr || productCode == nullptr || averageWeight == nullptr ||
        manufactureDate == nullptr || expiryDate == nullptr) {
        return 0;
    }
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadZQSlot(line, gross, tare, net, count, productCode, averageWeight,
                              manufactureDate, expiryDate);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
