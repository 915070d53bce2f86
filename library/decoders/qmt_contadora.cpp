// QMT counting protocol: the counting version of the Tordesa QMT indicator (model 21). The
// decoder sends ENQ (0x05) and NUL; the indicator answers with a frame from STX to ETX:
//
//   offset  0      STX (0x02)
//           1      status: 'I' in motion, 'S' or 'N' out of range, any other byte a reading
//           2-9    gross, eight characters
//           13-20  tare, eight characters
//           30-37  net, eight characters
//           45-52  average piece weight, eight characters
//           60-65  piece count, six characters
//           66 on  not used; the frame ends with ETX (0x03)
//
// The bytes between the fields are not used. The fields go through the digit check as they
// are (a '-' stays where the indicator put it; a '.' becomes ','). The piece count is the
// field's first five characters, checked as they are; the sixth (usually a blank) is not
// part of it: taking it in would shift the count one place and make it ten times too big.
#include "decoders/qmt_contadora.h"

#include <cstring>

#include "common/thread_error.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr int kGrossOffset = 2;
constexpr int kTareOffset = 13;
constexpr int kNetOffset = 30;
constexpr int kAverageOffset = 45;
constexpr int kCountOffset = 60;
constexpr int kCountFieldLength = 6;
constexpr int kCountLength = 5;
constexpr int kWeightLength = 8;
// STX to the last field's end, and the ETX after it.
constexpr std::size_t kMinFrameLength = kCountOffset + kCountFieldLength + 1;

constexpr char kRequest[] = {kEnq, '\0'};

// A status byte seen on its own tells the state when no frame ends in time.
std::optional<int> StateOfByte(char byte) {
    if (byte == 'N' || byte == 'S') return kReadOutOfRange;
    if (byte == 'I') return kReadInMotion;
    return std::nullopt;
}

// ENQ, then the answer byte by byte, STX to ETX within 200 bytes: four attempts of 2
// seconds, so a silent indicator costs at most 8 seconds. A stop of the slot closes the
// link, which fails the read under way and ends the call at once. A reading in motion puts
// the previous five texts back.
constexpr ReadPolicy kQmtContadoraReading{CollectedFrames{
    .attempts = 4,
    .seconds = 2,
    .request = {kRequest, sizeof kRequest},
    .pauseAfterRequestMs = 10,
    .start = kStx,
    .end = kEtx,
    .maxLength = 200,
    .byteState = StateOfByte,
    .restoreOnMotion = true,
}};

void FillZeros(char* text, int length) {
    std::memset(text, '0', length);
    text[length] = '\0';
}

void CopyWeight(const char* frame, int offset, char* text) {
    std::memcpy(text, frame + offset, kWeightLength);
    text[kWeightLength] = '\0';
}

}  // namespace

int ParseQMTContadora(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                      char* count, char* averageWeight) {
    const auto allZeros = [&] {
        for (char* text : {gross, tare, net, averageWeight}) FillZeros(text, kWeightLength);
        FillZeros(count, kCountLength);
    };
    allZeros();
    if (length < 2) return kReadNothing;
    const char status = frame[1];
    if (status == 'I') return kReadInMotion;
    if (status == 'S' || status == 'N') return kReadOutOfRange;

    // A frame that ends before its last field holds no reading: its fields are not read
    // from bytes that never arrived.
    if (length < kMinFrameLength) return kReadNothing;
    CopyWeight(frame, kGrossOffset, gross);
    CopyWeight(frame, kTareOffset, tare);
    CopyWeight(frame, kNetOffset, net);
    CopyWeight(frame, kAverageOffset, averageWeight);
    std::memcpy(count, frame + kCountOffset, kCountLength);
    count[kCountLength] = '\0';
    const bool valid = CheckDigits(count, kCountLength) &&
                       CheckDigits(averageWeight, kWeightLength) &&
                       CheckDigits(net, kWeightLength) && CheckDigits(gross, kWeightLength) &&
                       CheckDigits(tare, kWeightLength);
    if (!valid) {
        allZeros();
        return kReadNothing;
    }
    return kReadStable;
}

int ReadQMTContadoraSlot(Channel& channel, char* gross, char* tare, char* net, char* count,
                         char* averageWeight) {
    return ReadWithFormat(kQmtContadoraFormat, channel, 0,
                          {gross, tare, net, count, averageWeight});
}

namespace {

// Parse over the bytes of a frame from its STX: up to its first ETX.
int ParseReceived(const char* bytes, std::size_t count, char* gross, char* tare, char* net,
                  char* pieces, char* averageWeight) {
    const void* etx = std::memchr(bytes, kEtx, count);
    if (count == 0 || bytes[0] != kStx || etx == nullptr) return kReadNothing;
    const auto length = static_cast<std::size_t>(static_cast<const char*>(etx) - bytes) + 1;
    return ParseQMTContadora(bytes, length, gross, tare, net, pieces, averageWeight);
}

// Frames with a reading only: a status byte 'I', 'S' or 'N' decides the result as soon as
// it arrives, so a motion or out-of-range frame gives its result from its first two bytes.
constexpr std::string_view kSamples[] = {
    // gross 12,5 kg, tare 0,5, net 12, average piece weight 0,012, 1000 pieces
    "\x02 0012.500 kg0000.500 kg      0012.000 kg    0000.012 kg    01000 \x03",
    // negative net, ',' as separator, 25 pieces
    "\x02P-001,250 kg0000,000 kg      -001,250 kg    0000,050 kg    00025 \x03",
};

}  // namespace

using QMTContadoraDecoder =
    PolicyDecoder<kQmtContadoraReading, ParseQMTContadora, 0, false, TextRole::kGross,
                  TextRole::kTare, TextRole::kNet, TextRole::kCount, TextRole::kAverageWeight>;

constexpr FrameFormat kQmtContadoraFormat{
    .name = "QMT counting",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = QMTContadoraDecoder::decoder,
    .parse = FrameParser<ParseReceived, 0, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kCount, TextRole::kAverageWeight>(),
    .reading = kQmtContadoraReading,
    .samples = kSamples,
    // ENQ NUL only asks for a reading.
    .harmlessRequest = true,
    .ownExport = "ReadQMTContadora",
};

}  // namespace dalvex

DALVEX_EXPORT int32_t WINAPI ReadQMTContadora(HANDLE* channel, char* gross, char* tare, char* net,
                                              char* count, char* averageWeight) try {
    dalvex::ClearThreadError();
    // The decoder writes all five texts.
    if (channel == nullptr || gross == nullptr || tare == nullptr || net == nullptr ||
        count == nullptr || averageWeight == nullptr) {
        return 0;
    }
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadQMTContadoraSlot(line, gross, tare, net, count, averageWeight);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
