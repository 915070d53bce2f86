// Header-comma indicators: generic indicators, bench scales and balances that send one text
// line per reading, over and over, ended by CR LF:
//
//   ST,GS,+0001.234kg        state, identifier, signed weight with its point and the unit
//   ST,GS, 123.45,kg         the same with a space for '+' and a comma before the unit
//   ST,GS,     0.0,kg        weight padded with spaces
//   ST,+0001.234 kg          state, weight, unit with leading spaces (no identifier)
//   ST,OK,+0001.234 kg       with a checkweighing result (LO, OK, HI, --) as second field
//   ST,GS,1<lamp>,000013.5 kg  device number and lamp byte (bit 7 always set) before the weight
//   01ST,GS,    12.5,kg      a device address before the state
//
// State (the last two characters of the first field): ST stable (2), US in motion (1), OL
// overload and UL underload (3, no weight), TL not level and EC error (0, no weight); QT
// (a piece count) and anything else are not weight lines. Identifiers: GS / G gross, NT / N
// net, TR / T / PT a tare, TW / TN totals (not weight lines); without one the weight's kind is
// unknown and only the net is written. A gross weight has a known zero tare; a net weight
// takes the tare of a tare line received before it in the same call, and the gross is then
// net + tare.
//
// The line is not read by offsets: it is split at commas, since the forms above move the
// fields. The decoder only listens (these indicators send by themselves): four reads of up
// to 128 bytes, the newest complete line (ended by LF; a CR before it is dropped) that is a
// reading counts. A line cut by the start of the call has lost its state header, so it is
// skipped, never glued to the next one. A line with a CR but no LF does not end; a CR inside
// a line is dropped with the other control bytes.
//
// Decisions, where no indicator's description settles it:
//  - Nothing is ever sent: both rows (8N1 and 7E1) are for indicators that stream. An
//    indicator that prints only on demand must be set to continuous output; no request is
//    common to the family.
//  - A unit token longer than three letters rejects the line: it is no unit of the family
//    (kg, lb, g, t, oz, PC, pcs...), and is what two lines glued by a lone CR look like
//    ("...234kgST,GS,...") - reading the first weight of such a line would misread it.
//  - Lines longer than 256 bytes (after control bytes are dropped) are refused: the longest
//    form is 22 bytes, the extended strings of some indicators about 60.
//
// What a real indicator may do that a simulator does not show: extended strings with more
// fields (tare, piece count, time), which must be switched off on the indicator; lines sent
// so fast that a 128-byte read holds several (the newest counts); a line that ends in CR only
// (set the indicator to CR LF, or it is never read); GS lines while a tare is active.
#include "decoders/header_comma.h"

#include <cstring>
#include <string_view>

#include "decoders/frame_format.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr int kReads = 4;
constexpr uint32_t kReadSize = 128;
constexpr std::size_t kLineRoom = 256;
constexpr std::size_t kLongestUnit = 3;
constexpr char kLf = 0x0A;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view TrimSpaces(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}

bool HasDigit(std::string_view field) {
    for (char c : field) {
        if (IsDigit(c)) return true;
    }
    return false;
}

bool AllLetters(std::string_view field) {
    if (field.empty()) return false;
    for (char c : field) {
        if (!IsLetter(c)) return false;
    }
    return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The fields of a line split at ',', each without the spaces at its ends.
class FieldCursor {
  public:
    explicit FieldCursor(std::string_view line) : rest_(line) {}

    bool Next(std::string_view& field) {
        if (done_) return false;
        const std::size_t comma = rest_.find(',');
        if (comma == std::string_view::npos) {
            field = TrimSpaces(rest_);
            done_ = true;
        } else {
            field = TrimSpaces(rest_.substr(0, comma));
            rest_.remove_prefix(comma + 1);
        }
        return true;
    }

  private:
    std::string_view rest_;
    bool done_ = false;
};

// The result a state header gives: a reading code, or kLineSkipped.
int StateOf(std::string_view header) {
    if (header == "ST") return kReadStable;
    if (header == "US") return kReadInMotion;
    if (header == "OL" || header == "UL") return kReadOutOfRange;
    if (header == "TL" || header == "EC") return kReadNothing;
    return kLineSkipped;
}

// What an identifier field before the weight says the line carries.
enum class Carries : uint8_t { kUnknown, kGross, kNet, kTare, kTotal, kOther };

Carries IdentifierOf(std::string_view field) {
    if (field == "GS" || field == "G") return Carries::kGross;
    if (field == "NT" || field == "N") return Carries::kNet;
    if (field == "TR" || field == "T" || field == "PT") return Carries::kTare;
    if (field == "TW" || field == "TN") return Carries::kTotal;
    return Carries::kOther;  // a checkweighing result, or a field of no known meaning
}

// The device number and lamp byte of the 22-byte form: two bytes, the second with bit 7 set.
bool IsLampField(std::string_view field) {
    return field.size() == 2 && static_cast<unsigned char>(field[1]) >= 0x80;
}

}  // namespace

int ParseHeaderCommaLine(std::string_view line, char* weight, WeightKind& kind, char* unit,
                         char* tare) {
    char kept[kLineRoom];
    std::size_t size = 0;
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (size == sizeof kept) return kReadRejected;
        kept[size++] = c;
    }
    FieldCursor fields({kept, size});

    std::string_view field;
    fields.Next(field);
    if (field.size() < 2) return kLineSkipped;
    const int state = StateOf(field.substr(field.size() - 2));
    if (state == kLineSkipped || state == kReadNothing || state == kReadOutOfRange) return state;

    Carries carries = Carries::kUnknown;
    std::string_view value;
    bool found = false;
    while (fields.Next(field)) {
        if (IsLampField(field)) continue;
        if (HasDigit(field)) {
            value = field;
            found = true;
            break;
        }
        const Carries identifier = IdentifierOf(field);
        if (identifier == Carries::kTotal) return kLineSkipped;
        if (identifier != Carries::kOther) carries = identifier;
    }
    if (!found) return kReadRejected;

    std::size_t letters = 0;
    while (letters < value.size() && IsLetter(value[value.size() - 1 - letters])) ++letters;
    std::string_view token = value.substr(value.size() - letters);
    value.remove_suffix(letters);
    if (token.empty()) {
        std::string_view after;
        if (fields.Next(after) && AllLetters(after)) token = after;
    }
    if (token.size() > kLongestUnit) return kReadRejected;
    if (EqualsIgnoringCase(token, "PC") || EqualsIgnoringCase(token, "pcs")) return kLineSkipped;

    char text[kWeightTextSize] = {};
    if (!RenderWeightText(value, text)) return kReadRejected;
    if (carries == Carries::kTare) {
        std::memcpy(tare, text, kWeightTextSize);
        return kTareLine;
    }
    std::memcpy(weight, text, kWeightTextSize);
    kind = carries == Carries::kGross ? WeightKind::kGross
           : carries == Carries::kNet ? WeightKind::kNet
                                      : WeightKind::kUnknown;
    if (unit != nullptr) RenderUnitText(token, unit);
    return state;
}

namespace {

// The complete lines of a block, newest first: each ends at an LF, the bytes after the last
// LF are a line still arriving.
class NewestLines {
  public:
    explicit NewestLines(std::string_view bytes) : bytes_(bytes), end_(bytes.rfind(kLf)) {}

    // The next older line without its LF; false when there is none.
    bool Next(std::string_view& line) {
        if (end_ == std::string_view::npos) return false;
        const std::size_t before = end_ == 0 ? std::string_view::npos : bytes_.rfind(kLf, end_ - 1);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        line = bytes_.substr(start, end_ - start);
        end_ = before;
        return true;
    }

  private:
    std::string_view bytes_;
    std::size_t end_;
};

// The reading of the newest line of `bytes` that is one: true with its result in `result`
// and the texts written (those not null); false, texts untouched, when no complete line is.
bool DecodeNewestLine(std::string_view bytes, char* gross, char* tare, char* net, char* unit,
                      int& result) {
    NewestLines lines(bytes);
    std::string_view line;
    while (lines.Next(line)) {
        char weight[kWeightTextSize] = {};
        char unitText[kUnitTextSize] = {};
        char tareText[kWeightTextSize] = {};
        WeightKind kind = WeightKind::kUnknown;
        const int parsed = ParseHeaderCommaLine(line, weight, kind, unitText, tareText);
        if (parsed < kReadNothing || parsed > kReadOutOfRange) continue;
        result = parsed;
        if (parsed != kReadStable && parsed != kReadInMotion) return true;
        // A net weight takes the tare of the newest tare line before it.
        bool tareKnown = false;
        if (kind == WeightKind::kNet) {
            std::string_view older;
            WeightKind ignored = WeightKind::kUnknown;
            char scratch[kWeightTextSize] = {};
            while (!tareKnown && lines.Next(older)) {
                tareKnown =
                    ParseHeaderCommaLine(older, scratch, ignored, nullptr, tareText) == kTareLine;
            }
        }
        AssignWeight(kind, weight, tareKnown ? tareText : nullptr, gross, tare, net);
        if (unit != nullptr) std::memcpy(unit, unitText, kUnitTextSize);
        return true;
    }
    return false;
}

// The parse over received bytes: the newest complete line that is a reading, as the read
// takes it; 0 when none is.
int ParseHeaderCommaBlock(const char* bytes, std::size_t length, char* gross, char* tare, char* net,
                          char* unit) {
    ClearText(gross, kWeightTextSize);
    ClearText(tare, kWeightTextSize);
    ClearText(net, kWeightTextSize);
    ClearText(unit, kUnitTextSize);
    int result = kReadNothing;
    return DecodeNewestLine({bytes, length}, gross, tare, net, unit, result) ? result
                                                                             : kReadNothing;
}

// Reads until the newest complete line of what arrived is a reading: at most four reads, each
// taking the link's time-out at most. A failed read ends the call with 0.
int ReadHeaderComma(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
                    char* unit) {
    const CallerTexts texts{{TextRole::kGross, gross},
                            {TextRole::kTare, tare},
                            {TextRole::kNet, net},
                            {TextRole::kUnit, unit}};
    texts.Clear();
    // Four reads of 128 bytes fill the buffer at most: nothing received is ever dropped.
    char buffer[kReads * kReadSize];
    std::size_t have = 0;
    for (int read = 0; read < kReads; ++read) {
        uint32_t got = 0;
        if (!channel.Read(buffer + have, kReadSize, got)) return kReadNothing;
        if (got == 0) continue;
        have += got;
        int result = kReadNothing;
        if (DecodeNewestLine({buffer, have}, gross, tare, net, unit, result)) return result;
    }
    return kReadNothing;
}

// Lines as the indicators send them, CR LF included: every form above, a tare line before
// the net it belongs to, an overload without a weight.
constexpr std::string_view kHeaderCommaSamples[] = {
    "ST,GS,+0001.234kg\r\n",
    "US,GS,+0001.236kg\r\n",
    "ST,NT,-0000.500kg\r\n",
    "OL,GS,        kg\r\n",
    "ST,+0001.234 kg\r\n",
    "US,-00183.96  g\r\n",
    "OL,+9999999E+19\r\n",
    "ST,OK,+0001.234 kg\r\n",
    "ST,GS,     0.0,kg\r\n",
    "ST,GS,1\xC4"
    ",000013.5 kg\r\n",
    "ST,TR,+0000.500kg\r\nST,NT,+0001.000kg\r\n",
    "ST,GS,+  12.345kg\r\n",
    "01ST,GS,    12.5,kg\r\n",
};

// The shortest line that is a reading: "OL" and its LF.
constexpr std::size_t kShortestLine = 3;

}  // namespace

constexpr FrameFormat kHeaderCommaFormat{
    .name = "Header-comma",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadHeaderComma, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseHeaderCommaBlock, kShortestLine, TextRole::kGross, TextRole::kTare,
                         TextRole::kNet, TextRole::kUnit>(),
    .samples = kHeaderCommaSamples,
};

}  // namespace dalvex
