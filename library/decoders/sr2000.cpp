// SR2000 protocol: Tru-Test SR2000 indicators (model 12). The indicator answers the request
// "{RW}" (four bytes, no terminator) with
//
//   '['  ['U' when the weight is unstable]  ['-' when negative]  value  ']'
//
// where the value is digits with at most one '.' as decimal point. The unit is always
// kilograms. Noise in front of the '[' makes the answer unusable: the request is repeated.
#include "decoders/sr2000.h"

#include <algorithm>
#include <cstring>

#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_field.h"

namespace dalvex {
namespace {

constexpr char kRequest[] = "{RW}";

// An answer is in once its ']' is; it is parsed from the first byte received.
FrameVerdict AnswerIn(std::string_view bytes) {
    return bytes.find(']') == std::string_view::npos ? FrameVerdict::NeedMore()
                                                     : FrameVerdict::Frame(0);
}

// Each request waits up to 5 seconds for its answer, gathered in reads of 10 bytes into 200.
// Silence ends the call; only an unusable answer asks again, so a call ends within four
// waits (20 seconds), and a stop of the slot fails the read under way at once.
constexpr ReadPolicy kSr2000Reading{Answers{
    .attempts = 4,
    .seconds = 5,
    .request = kRequest,
    .readSize = 10,
    .keep = 190,
    .answer = AnswerIn,
}};
// The value's digits and mark, with the sign in front, fill the 8 characters of the net.
constexpr long kValueRoom = kWeightTextSize - 1;
// The most decimals whose zero ("0.000000") fits the 8 characters of the tare.
constexpr int kTareDecimalsMax = 6;

}  // namespace

int ParseSR2000(const char* text, std::size_t length, char* gross, char* tare, char* net,
                char* unit) {
    if (length == 0 || text[0] != '[') return kReadRejected;
    const auto* close = static_cast<const char*>(std::memchr(text, ']', length));
    if (close == nullptr) return kReadRejected;
    if (unit != nullptr) std::memcpy(unit, "kg", kUnitTextSize);

    int result = kReadStable;
    const char* value = text + 1;
    if (*value == 'U') {
        result = kReadInMotion;
        ++value;
    }
    char sign = '0';
    if (*value == '-') {
        sign = '-';
        ++value;
    }
    // A value that is no number (empty, spaces only, a second mark, a stray sign) is no
    // reading, not a zero. A positive value may take the sign's place; a longer one, or a
    // negative one that would lose its sign, does not fit.
    const std::ptrdiff_t valueLength = close - value;
    if (!IsWeightField(value, static_cast<int>(valueLength)) || valueLength > kValueRoom ||
        (valueLength == kValueRoom && sign == '-')) {
        return kReadRejected;
    }

    char weight[kWeightTextSize] = "00000000";
    weight[0] = sign;
    std::memcpy(weight + kValueRoom - valueLength, value, static_cast<std::size_t>(valueLength));

    const void* point = std::memchr(value, '.', static_cast<std::size_t>(valueLength));
    const int decimals =
        point == nullptr ? 0 : static_cast<int>(close - static_cast<const char*>(point) - 1);
    if (tare != nullptr) PrintWeight(0, std::min(decimals, kTareDecimalsMax), tare);

    // The gross keeps the value's '.', the net goes through the digit check; both read as the
    // same number. A space inside the value reads as '0' in both, or the gross could not be
    // read at all.
    std::replace(weight, weight + kValueRoom, ' ', '0');
    if (gross != nullptr) std::memcpy(gross, weight, kWeightTextSize);
    CheckDigits(weight, static_cast<int>(kValueRoom));
    if (net != nullptr) std::memcpy(net, weight, kWeightTextSize);
    return result;
}

int ReadSR2000(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    return ReadWithFormat(kSr2000Format, channel, model, {gross, tare, net, unit});
}

namespace {
constexpr std::string_view kSr2000Samples[] = {"[12.5]", "[U-0.75]", "[1234]"};
// The shortest answer: '[', a digit, ']'.
constexpr std::size_t kShortestAnswer = 3;
}  // namespace

using SR2000Decoder =
    PolicyDecoder<kSr2000Reading, ParseSR2000, kShortestAnswer, true, TextRole::kGross,
                  TextRole::kTare, TextRole::kNet, TextRole::kUnit>;

constexpr FrameFormat kSr2000Format{
    .name = "SR2000",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = SR2000Decoder::decoder,
    .parse = SR2000Decoder::parse,
    .reading = kSr2000Reading,
    // A client may leave out gross, net and unit; tare is always written.
    .optionalTexts = TextBit(TextRole::kGross) | TextBit(TextRole::kNet) | TextBit(TextRole::kUnit),
    .samples = kSr2000Samples,
    // "{RW}" only asks for a reading.
    .harmlessRequest = true,
};

}  // namespace dalvex
