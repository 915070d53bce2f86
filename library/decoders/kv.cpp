// KV / Linha W protocol: Tordesa KV and Linha W indicators (models 6 and 8). Asked with ENQ
// (0x05) and ETX (0x03), the indicator answers one frame:
//
//   offset  0      STX (0x02)
//           1      'I' in motion, 'S' or 'N' out of range, '-' negative, else positive
//           2-7    net, six characters ('.' as decimal point)
//           8      ETX in the short frame; a separator (a space) in the long one
//           9-14   tare, six characters (long frame only)
//           15     ETX (long frame only)
//
// The gross is not sent: it is net plus tare, with the net's decimals. A short frame carries
// no tare: the tare of the previous reading stands, as the caller's tare text holds it.
#include "decoders/kv.h"

#include <algorithm>
#include <cstring>

#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kField = 8;
constexpr int kNetOffset = 2;
constexpr int kNetLength = 6;
constexpr int kSeparatorOffset = 8;
constexpr int kTareOffset = 9;
constexpr int kLongEtxOffset = 15;

constexpr uint32_t kBufferSize = 200;

// What the bytes at one STX are.
enum class Found { kNone, kIncomplete, kMotion, kOutOfRange, kFrame };

// Looks at the STX at `at`, of `have` received bytes; only received bytes are looked at.
Found Classify(const char* bytes, uint32_t have, uint32_t at) {
    if (at + 1 >= have) return Found::kIncomplete;
    const char status = bytes[at + 1];
    if (status == 'I') return Found::kMotion;
    if (status == 'S' || status == 'N') return Found::kOutOfRange;
    if (at + kSeparatorOffset >= have) return Found::kIncomplete;
    if (bytes[at + kSeparatorOffset] == kEtx) return Found::kFrame;
    // A long frame is taken once its last byte is in, so that its tare is never read from
    // bytes that have not arrived.
    if (at + kLongEtxOffset >= have) return Found::kIncomplete;
    if (bytes[at + kSeparatorOffset] == ' ' || bytes[at + kLongEtxOffset] == kEtx) {
        return Found::kFrame;
    }
    return Found::kNone;
}

// The first STX in the received bytes that is a status or a complete frame. An STX whose
// bytes cannot be a frame is noise and passed over; so is one still incomplete when a later
// STX already holds a frame (a real frame never holds an STX).
Found Locate(const char* bytes, uint32_t have, uint32_t& at) {
    Found best = Found::kNone;
    for (uint32_t i = 0; i < have; ++i) {
        if (bytes[i] != kStx) continue;
        const Found found = Classify(bytes, have, i);
        if (found == Found::kIncomplete) {
            best = Found::kIncomplete;
        } else if (found != Found::kNone) {
            at = i;
            return found;
        }
    }
    return best;
}

// Where the answer starts: its STX, once a status or a whole frame is in.
FrameVerdict AnswerAt(std::string_view bytes) {
    uint32_t at = 0;
    const Found found = Locate(bytes.data(), static_cast<uint32_t>(bytes.size()), at);
    if (found == Found::kNone || found == Found::kIncomplete) return FrameVerdict::NeedMore();
    return FrameVerdict::Frame(at);
}

constexpr char kRequest[] = {kEnq, kEtx};

// Each of at most four requests waits up to 5 seconds for its answer in a 200-byte buffer; an
// answer that fails the digit check is asked for again, silence ends the call.
constexpr ReadPolicy kKvReading{Answers{
    .attempts = 4,
    .seconds = 5,
    .request = {kRequest, sizeof kRequest},
    .readSize = kBufferSize,
    .answer = AnswerAt,
    .restoreOnMotion = true,
}};

void Copy9(char* to, const char* from) {
    if (to != nullptr) std::memcpy(to, from, kWeightTextSize);
}

}  // namespace

int ParseKV(const char* frame, char* gross, char* tare, char* net, char* unit,
            const char* previousTare) {
    if (unit != nullptr) std::memcpy(unit, "kg", 3);
    char n[kWeightTextSize] = {};
    char t[kWeightTextSize] = {};
    char g[kWeightTextSize] = {};

    n[0] = frame[1] == '-' ? '-' : '0';
    n[1] = '0';
    std::memcpy(n + kNetOffset, frame + kNetOffset, kNetLength);
    int decimals = 0;
    if (const char* point = std::strchr(n + kNetOffset, '.')) {
        decimals = static_cast<int>(kField - 1) - static_cast<int>(point - n);
    }

    if (frame[kSeparatorOffset] != kEtx) {
        std::memcpy(t, "00", 2);
        std::memcpy(t + 2, frame + kTareOffset, kNetLength);
    } else {
        char previous[kWeightTextSize] = {};
        if (previousTare != nullptr) {
            std::memcpy(previous, previousTare, strnlen(previousTare, kField));
        }
        if (CheckDigits(previous, kField)) {
            std::memcpy(t, previous, kField);
        } else {
            PrintWeight(0, decimals, t);
        }
    }

    // Net and tare are checked (spaces become '0', '.' becomes ',') before the gross is
    // summed from them, so padded fields still add up.
    const bool ok = CheckDigits(n, kField) && CheckDigits(t, kField);
    Copy9(net, n);
    Copy9(tare, t);
    if (!ok) return kReadRejected;
    FormatComputedWeight(n, t, g);
    Copy9(gross, g);
    return kReadStable;
}

int ReadKV(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net, char* unit) {
    // The tare as it stood is also the previous reading's tare, for an answer without one.
    char previousTare[kWeightTextSize] = {};
    if (tare != nullptr) std::memcpy(previousTare, tare, kWeightTextSize);
    // In motion the previous gross, tare and net are put back; the unit is then "kg".
    const CallerTexts texts{
        {TextRole::kNet, net}, {TextRole::kTare, tare}, {TextRole::kGross, gross}};
    ClearText(unit, kUnitTextSize);
    const auto parse = [&](std::string_view answer) {
        const auto have = static_cast<uint32_t>(answer.size());
        switch (Classify(answer.data(), have, 0)) {
            case Found::kMotion:
                if (unit != nullptr) std::memcpy(unit, "kg", 3);
                return kReadInMotion;
            case Found::kOutOfRange:
                return kReadOutOfRange;
            default:
                return ParseKV(answer.data(), gross, tare, net, unit, previousTare);
        }
    };
    const int result = ReadFrame(channel, kKvReading, texts, parse);
    if (result == kReadNothing) {
        texts.Clear();
        ClearText(unit, kUnitTextSize);
    }
    return result;
}

namespace {

// The parse over received bytes starting at an STX: a status or a complete answer, decoded
// as a first reading (no previous tare); 0 for anything else.
int ParseKVAnswer(const char* bytes, std::size_t length, char* gross, char* tare, char* net,
                  char* unit) {
    const uint32_t have = static_cast<uint32_t>(std::min<std::size_t>(length, kBufferSize));
    if (have == 0 || bytes[0] != kStx) return kReadNothing;
    switch (Classify(bytes, have, 0)) {
        case Found::kMotion:
            return kReadInMotion;
        case Found::kOutOfRange:
            return kReadOutOfRange;
        case Found::kFrame: {
            const int result = ParseKV(bytes, gross, tare, net, unit, nullptr);
            return result == kReadRejected ? kReadNothing : result;
        }
        default:
            return kReadNothing;
    }
}

constexpr std::string_view kKvSamples[] = {
    "\x02 01.500 00.250\x03",  // long answer: net and tare
    "\x02-00.500\x03",         // short answer, negative, no tare
    "\x02S",                   // out of range: the status is all it takes
};

}  // namespace

constexpr FrameFormat kKvFormat{
    .name = "KV / Linha W",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadKV, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseKVAnswer, 2, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kUnit>(),
    .reading = kKvReading,
    .samples = kKvSamples,
    // ENQ ETX only asks for a reading.
    .harmlessRequest = true,
};

}  // namespace dalvex
