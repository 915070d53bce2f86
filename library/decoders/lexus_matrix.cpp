// Lexus Matrix indicators in continuous mode (model 23) send their weight as '=' followed by
// the value: six characters (digits with at most one '.'), or '_' and five characters, the
// '_' carrying no sign:
//
//   =012.50      =_12.50
//
// Nothing else is sent: no state (every reading is stable), no tare, no unit.
#include "decoders/lexus_matrix.h"

#include <string_view>

#include "decoders/decoder_clock.h"
#include "decoders/frame_reader.h"
#include "decoders/pattern_weight.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr char kMark = '=';
constexpr std::size_t kValueLength = 6;
constexpr std::size_t kShortValueLength = 5;  // after "=_"

// A value from its '=': six characters, or '_' and five.
FrameVerdict ValueFrame(std::string_view bytes) {
    if (bytes.size() < 2) return FrameVerdict::NeedMore();
    const std::size_t length = bytes[1] == '_' ? 2 + kShortValueLength : 1 + kValueLength;
    return bytes.size() < length ? FrameVerdict::NeedMore() : FrameVerdict::Frame(0, length);
}

// Listens for up to 2 seconds, in reads of 18 bytes, until a whole value is in.
constexpr ReadPolicy kLexusMatrixReading{MeasuredFrames{
    .listen = {.readSize = 18, .keep = 2, .budget = Seconds{2}},
    .start = "=",
    .frame = ValueFrame,
}};

}  // namespace

int ParseLexusMatrix(const char* text, std::size_t length, char* net) {
    ClearText(net, kWeightTextSize);
    if (length == 0 || text[0] != kMark) return kReadNothing;
    if (length < 2) return kReadRejected;
    const bool underscore = text[1] == '_';
    const std::size_t offset = underscore ? 2 : 1;
    const std::size_t valueLength = underscore ? kShortValueLength : kValueLength;
    if (length < offset + valueLength) return kReadRejected;
    FieldValue value;
    if (!ReadValueField(std::string_view(text + offset, valueLength), value) ||
        !PrintPatternWeight(value, net)) {
        return kReadNothing;
    }
    return kReadStable;
}

namespace {
constexpr std::string_view kLexusMatrixSamples[] = {"=012.50", "=_12.50"};
}  // namespace

using LexusMatrixDecoder =
    PolicyDecoder<kLexusMatrixReading, ParseLexusMatrix, 1 + kValueLength, true, TextRole::kNet>;

constexpr FrameFormat kLexusMatrixFormat{
    .name = "Lexus Matrix",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = LexusMatrixDecoder::decoder,
    .parse = LexusMatrixDecoder::parse,
    .reading = kLexusMatrixReading,
    .samples = kLexusMatrixSamples,
};

}  // namespace dalvex
