// Líder LD2052 indicators (model 22) repeat an 11-byte frame without being asked:
//
//   offset  0     SOH (0x01)
//           1-6   weight, six characters (digits, spaces, at most one '.')
//           7-8   not used
//           9     status: 'I' in motion, 'S' or 'N' out of range, anything else stable
//           10    STX (0x02)
//
// Only the weight is sent; the reader is given the texts of a counting scale (gross, tare,
// net, piece count, average piece weight) and all but gross stay empty.
#include "decoders/ld2052.h"

#include <cstring>

#include "common/thread_error.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 11;
constexpr std::size_t kStxOffset = 10;
constexpr int kWeightOffset = 1;
constexpr int kWeightLength = 6;
constexpr int kStatusOffset = 9;
static_assert(kStxOffset == kFrameLength - 1);

// Four reads of up to 76 bytes, each after a pause; the first complete frame counts.
constexpr ReadPolicy kLd2052Reading{EndByteFrames{
    .listen = {.readSize = 76, .keep = kFrameLength, .budget = Reads{4}, .pauseBeforeReadMs = 10},
    .start = "\x01",
    .length = kFrameLength,
    .end = kStx,
    .pick = FramePick::kFirst,
}};

}  // namespace

int ParseLD2052(const char* frame, char* gross) {
    const char status = frame[kStatusOffset];
    int result = kReadStable;
    if (status == 'I') {
        result = kReadInMotion;
    } else if (status == 'S' || status == 'N') {
        result = kReadOutOfRange;
    }
    ClearText(gross, kWeightTextSize);
    std::memcpy(gross, frame + kWeightOffset, kWeightLength);
    if (!CheckDigits(gross, kWeightLength)) {
        std::memcpy(gross, "00000000", kWeightTextSize);
        return kReadNothing;
    }
    return result;
}

int ReadLD2052Slot(Channel& channel, char* gross, char* tare, char* net, char* count,
                   char* averageWeight) {
    const CallerTexts texts{{TextRole::kTare, tare},
                            {TextRole::kGross, gross},
                            {TextRole::kNet, net},
                            {TextRole::kAverageWeight, averageWeight},
                            {TextRole::kCount, count}};
    if (gross == nullptr) {
        texts.Clear();
        return kReadNothing;
    }
    const auto parse = [gross](std::string_view frame) { return ParseLD2052(frame.data(), gross); };
    return ReadFrame(channel, kLd2052Reading, texts, parse);
}

namespace {
constexpr std::string_view kLd2052Samples[] = {
    "\x01"
    "012.34kg \x02",  // stable
    "\x01"
    "   500kgI\x02",  // in motion
    "\x01"
    "999999kgN\x02",  // out of range
};
}  // namespace

constexpr FrameFormat kLd2052Format{
    .name = "LD2052",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = OwnEntryDecoder<ReadLD2052Slot, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kCount, TextRole::kAverageWeight>(),
    .parse = FrameParser<ParseLD2052, kFrameLength, TextRole::kGross>(),
    .reading = kLd2052Reading,
    .samples = kLd2052Samples,
    .ownExport = "ReadLD2052",
};

}  // namespace dalvex

int32_t WINAPI ReadLD2052(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                          char* averageWeight) try {
    dalvex::ClearThreadError();
    if (channel == nullptr) return 0;
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadLD2052Slot(line, gross, tare, net, count, averageWeight);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
