// QMT protocol on demand: Tordesa QMT indicators asked for a reading, and the RT500
// (model 4). The decoder sends ENQ (0x05); the indicator answers with an 82-byte frame:
//
//   offset  0      STX (0x02)
//           39-45  gross, seven characters
//           50-56  tare, seven characters
//           67-73  net, seven characters: the magnitude; the net is negative when the
//                  gross is smaller than the tare
//           81     CR (0x0D)
//
// The other bytes are not examined. A field whose seventh character is ',' is taken as its
// first six characters after two '0'; otherwise it is '0' and its seven characters. The
// unit is always "kg". In motion or out of range the indicator sends a short answer
// instead: STX, a status byte ('I' in motion, 'N' or 'S' out of range), further bytes, ETX.
#include "decoders/qmt_demand.h"

#include <cstring>

#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

constexpr std::size_t kFrameLength = 82;
constexpr std::size_t kCrOffset = 81;
constexpr int kGrossOffset = 39;
constexpr int kTareOffset = 50;
constexpr int kNetOffset = 67;
constexpr int kFieldLength = 7;

// Sign position '0', then the field: '0' and its first six characters when its seventh is
// ',', else its seven characters.
void CopyField(const char* field, char* text) {
    text[0] = '0';
    if (field[kFieldLength - 1] == ',') {
        text[1] = '0';
        std::memcpy(text + 2, field, kFieldLength - 1);
    } else {
        std::memcpy(text + 1, field, kFieldLength);
    }
    text[8] = '\0';
}

// What the received bytes hold: a full answer at `frame`, a short answer's result, or
// nothing decided yet.
struct Located {
    const char* frame = nullptr;
    int shortResult = kReadNothing;
    bool decided = false;
    std::size_t at = 0;  // the answer's STX
};

int StatusResult(char status) {
    if (status == 'I') return kReadInMotion;
    if (status == 'N' || status == 'S') return kReadOutOfRange;
    return kReadNothing;
}

// Looks at each STX of the received bytes in turn. An STX whose CR 81 bytes later has
// arrived starts the answer; an STX followed by a status 'I', 'N' or 'S' and, later, an ETX
// is a short answer. An STX whose byte 81 places on has arrived and is not CR starts
// neither: it is noise, and the search goes on after it, so that a stray STX before the
// answer does not hide it.
Located Locate(const char* bytes, std::size_t count) {
    Located found;
    for (const char* stx = static_cast<const char*>(std::memchr(bytes, kStx, count));
         stx != nullptr;
         stx = static_cast<const char*>(std::memchr(stx + 1, kStx, count - (stx + 1 - bytes)))) {
        const auto at = static_cast<std::size_t>(stx - bytes);
        found.at = at;
        if (at + kCrOffset < count && stx[kCrOffset] == kCr) {
            found.frame = stx;
            found.decided = true;
            return found;
        }
        if (at + 2 < count && StatusResult(stx[1]) != kReadNothing &&
            std::memchr(stx + 2, kEtx, count - at - 2) != nullptr) {
            found.shortResult = StatusResult(stx[1]);
            found.decided = true;
            return found;
        }
    }
    return found;
}

// Where the answer starts, once one is decided.
FrameVerdict AnswerAt(std::string_view bytes) {
    const Located found = Locate(bytes.data(), bytes.size());
    return found.decided ? FrameVerdict::Frame(found.at) : FrameVerdict::NeedMore();
}

constexpr char kRequest[] = {kEnq};

// Each request waits up to 2 seconds for its answer, read 164 bytes (two frames) at a time
// into 200 bytes. An answer that fails the digit check is asked for again, at most four
// times in all, so a call ends within 8 seconds; a silent indicator costs one wait.
constexpr ReadPolicy kQmtDemandReading{Answers{
    .attempts = 4,
    .seconds = 2,
    .request = {kRequest, sizeof kRequest},
    .readSize = 2 * kFrameLength,
    .keep = 200 - 2 * kFrameLength,
    .answer = AnswerAt,
}};

}  // namespace

int ParseQMTDemand(const char* frame, char* gross, char* tare, char* net, char* unit) {
    if (unit != nullptr) std::memcpy(unit, "kg", 3);
    CopyField(frame + kGrossOffset, gross);
    CopyField(frame + kTareOffset, tare);
    if (!CheckDigits(gross, 8) || !CheckDigits(tare, 8)) return kReadRejected;

    // The net's sign: negative when the gross is below the tare. A text that does not read
    // as a number (a '-' inside a field passes the digit check) gives no sign.
    double grossValue = 0;
    double tareValue = 0;
    const bool negative = ParseDecimal(gross, ',', grossValue) &&
                          ParseDecimal(tare, ',', tareValue) && grossValue < tareValue;
    const char* field = frame + kNetOffset;
    net[0] = negative ? '-' : '0';
    if (field[kFieldLength - 1] == ',') {
        net[1] = '0';
        std::memcpy(net + 2, field, kFieldLength - 1);
    } else {
        std::memcpy(net + 1, field, kFieldLength);
    }
    net[8] = '\0';
    if (!CheckDigits(net, 8)) return kReadRejected;
    return kReadStable;
}

namespace {

int Decode(const Located& found, char* gross, char* tare, char* net, char* unit) {
    if (found.frame == nullptr) return found.shortResult;
    return ParseQMTDemand(found.frame, gross, tare, net, unit);
}

// The parse over received bytes: the answer they hold, full or short; 0 when none.
int ParseQMTDemandAnswer(const char* bytes, std::size_t count, char* gross, char* tare, char* net,
                         char* unit) {
    const Located found = Locate(bytes, count);
    if (!found.decided) return kReadNothing;
    return Decode(found, gross, tare, net, unit);
}

}  // namespace

int ReadQMTDemand(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
                  char* unit) {
    // Anything but a stable reading puts the previous gross, tare and net back; the unit
    // is then "kg".
    const CallerTexts texts{{TextRole::kNet, net},
                            {TextRole::kTare, tare},
                            {TextRole::kGross, gross},
                            {TextRole::kUnit, unit}};
    const auto parse = [=](std::string_view answer) {
        return ParseQMTDemandAnswer(answer.data(), answer.size(), gross, tare, net, unit);
    };
    ReadEnd end = ReadEnd::kReading;
    const int result = ReadFrame(channel, kQmtDemandReading, texts, parse, &end);
    // A failed link (or a stop of the slot) leaves the texts empty.
    if (result != kReadStable && end != ReadEnd::kLinkFailed) {
        texts.Restore();
        if (unit != nullptr) std::memcpy(unit, "kg", 3);
    }
    return result;
}

namespace {

// An answer of 82 bytes with its fields at their offsets.
constexpr std::string_view kSample =
    "\x02"
    "qmt-demand-answer-header-bytes-abcdefg"  // 1-38, not examined
    "0012,50"                                 // 39-45 gross
    "    "                                    // 46-49
    "0000,50"                                 // 50-56 tare
    "          "                              // 57-66
    "0012,00"                                 // 67-73 net
    "       "                                 // 74-80
    "\r";
static_assert(kSample.size() == kFrameLength);

constexpr std::string_view kSamples[] = {
    kSample,
    "\x02I\x03",   // in motion
    "\x02S \x03",  // out of range
};

}  // namespace

constexpr FrameFormat kQmtDemandFormat{
    .name = "QMT on demand",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadQMTDemand, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseQMTDemandAnswer, 0, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kUnit>(),
    .reading = kQmtDemandReading,
    .samples = kSamples,
    // ENQ only asks for a reading.
    .harmlessRequest = true,
};

}  // namespace dalvex
