// Scales that speak ASCII lines or blocks: header-comma indicators stream one line per
// reading in one of seven forms, and price-computing scales answer ENQ with ACK and DC1 with
// their weight block. Both can go wrong on purpose (the `fault` setting), the ways their
// readers must cope with: noise, pieces, silence; for the ECR scale also NAK, a wrong check,
// a late, cut or repeated block.
//
//   form 1  ST,GS,+0001.234kg        (with a tare: ST,TR,+0000.500kg then ST,NT,...)
//   form 2  ST,GS, 123.45,kg         form 3  ST,GS,     0.0,kg
//   form 4  ST,+0001.234 kg          form 5  ST,OK,+0001.234 kg
//   form 6  ST,GS,1<lamp>,000013.5 kg  (lamp: bit 7, 6 stable, 2 gross, 1 tare, 0 zero)
//   form 7  01ST,GS,    12.5,kg
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "decoders/formats.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kLineWeightChars = 6;
constexpr int kLineMaxDecimals = 4;
constexpr int kLineForms = 7;
constexpr int kEcrWeightChars = 6;
constexpr int kEcrMaxDecimals = 3;
constexpr int kEcrForms = 2;
constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kDc1 = 0x11;
constexpr char kNak = 0x15;

// Bytes that are no frame: no line end, an SOH that no STX follows.
constexpr char kNoise[] = "\xFF\x00#\x01\x05";
constexpr std::string_view kNoiseBytes{kNoise, sizeof kNoise - 1};

constexpr std::chrono::milliseconds kSplitPause{150};
constexpr std::chrono::milliseconds kLatePause{700};
constexpr std::size_t kCutLength = 10;

constexpr uint32_t Bit(LineFault fault) { return 1u << static_cast<unsigned>(fault); }

std::string UnitText(const ScaleState& state) {
    return state.unit == Unit::kKilogram ? "kg" : "lb";
}

// The value with its sign: '+' or '-' and `width` zero-padded characters ("+0001.234").
std::string ZeroPaddedValue(const Weighed& w, int decimals, int width) {
    return (w.negative ? "-" : "+") + WeightField(w.magnitude, decimals, width);
}

// The value right-aligned in `width` characters with spaces, '-' before its digits.
std::string SpacePaddedValue(const Weighed& w, int decimals, int width) {
    std::string digits = WeightField(w.magnitude, decimals, width, ' ');
    if (w.negative) {
        const std::size_t first = digits.find_first_not_of(' ');
        if (first > 0) {
            digits[first - 1] = '-';
        } else {
            digits.insert(0, 1, '-');
        }
    }
    return digits;
}

std::string OneLine(const ScaleState& state, const Weighed& w, int decimals, bool tareLine) {
    const std::string header = w.over ? "OL" : state.motion ? "US" : "ST";
    const std::string id = tareLine ? "TR" : w.tare > 0 ? "NT" : "GS";
    const std::string unit = UnitText(state);
    if (state.pieceCount >= 0) return "QT,+" + ZeroPadded(state.pieceCount, 8) + " PC\r\n";
    switch (state.form) {
        case 1:
            if (w.over) return header + "," + id + ",        " + unit + "\r\n";
            return header + "," + id + "," + ZeroPaddedValue(w, decimals, 8) + unit + "\r\n";
        case 2:
            return header + "," + id + "," + (w.negative ? "-" : " ") +
                   WeightField(w.magnitude, decimals, kLineWeightChars, ' ') + "," + unit + "\r\n";
        case 4:
        case 5: {
            const std::string second = state.form == 5 ? "OK," : "";
            if (w.over) return header + "," + second + "+9999999E+19\r\n";
            return header + "," + second + ZeroPaddedValue(w, decimals, 8) + " " + unit + "\r\n";
        }
        case 6: {
            char lamp = static_cast<char>(0x80);
            if (!state.motion && !w.over) lamp = static_cast<char>(lamp | 0x40);
            lamp = static_cast<char>(lamp | (w.tare > 0 ? 0x02 : 0x04));
            if (w.net == 0) lamp = static_cast<char>(lamp | 0x01);
            const std::string value = w.negative ? "-" + WeightField(w.magnitude, decimals, 7)
                                                 : WeightField(w.magnitude, decimals, 8);
            return header + "," + id + ",1" + lamp + "," + value + " " + unit + "\r\n";
        }
        case 7:
            return "01" + header + "," + id + "," + SpacePaddedValue(w, decimals, 8) + "," + unit +
                   "\r\n";
        default:  // form 3
            return header + "," + id + "," + SpacePaddedValue(w, decimals, 8) + "," + unit + "\r\n";
    }
}

// A header-comma indicator: its lines on every tick, with the fault set.
class HeaderCommaStream final : public Protocol {
  public:
    std::string Tick(const ScaleState& state) override {
        std::string bytes = std::exchange(rest_, {});
        switch (state.fault) {
            case LineFault::kSilent:
                return {};
            case LineFault::kNoise:
                return bytes + std::string(kNoiseBytes) + HeaderCommaLines(state);
            case LineFault::kSplit: {
                const std::string lines = HeaderCommaLines(state);
                rest_ = lines.substr(lines.size() / 2);
                return bytes + lines.substr(0, lines.size() / 2);
            }
            default:
                return bytes + HeaderCommaLines(state);
        }
    }
    Reply Receive(std::string_view, ScaleState&) override { return {}; }

  private:
    std::string rest_;
};

// A price-computing scale's ECR interface: ACK (or NAK) to ENQ, its block to a DC1 after an
// ACK; the fault set changes the answers. Held bytes go out on the ticks once they are due.
class EcrScale final : public Protocol {
  public:
    std::string Tick(const ScaleState&) override {
        std::string due;
        const auto now = SteadyClock::now();
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->first <= now) {
                due += it->second;
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        Reply reply;
        for (const char c : bytes) {
            if (c == kEnq) {
                ready_ = false;
                if (state.fault == LineFault::kNak) {
                    reply.bytes += kNak;
                } else if (state.fault != LineFault::kSilent) {
                    reply.bytes += kAck;
                    ready_ = true;
                }
            } else if (c == kDc1 && ready_) {
                ready_ = false;
                reply.bytes += Answer(state);
            }
        }
        return reply;
    }

  private:
    std::string Answer(const ScaleState& state) {
        std::string block = EcrBlock(state);
        const auto now = SteadyClock::now();
        switch (state.fault) {
            case LineFault::kCheck:
                block[12] = static_cast<char>(block[12] ^ 0x01);
                return block;
            case LineFault::kNoise:
                return std::string(kNoiseBytes) + block;
            case LineFault::kSplit:
                held_.emplace_back(now + kSplitPause, block.substr(block.size() / 2));
                return block.substr(0, block.size() / 2);
            case LineFault::kLate:
                held_.emplace_back(now + kLatePause, block);
                return {};
            case LineFault::kCut:
                return block.substr(0, kCutLength);
            case LineFault::kRepeat:
                return block + block;
            default:
                return block;
        }
    }

    bool ready_ = false;
    std::vector<std::pair<SteadyClock::time_point, std::string>> held_;
};

std::unique_ptr<Protocol> MakeHeaderCommaStream() { return std::make_unique<HeaderCommaStream>(); }
std::unique_ptr<Protocol> MakeEcrScale() { return std::make_unique<EcrScale>(); }

}  // namespace

std::string HeaderCommaLines(const ScaleState& state) {
    const int decimals = std::clamp(state.decimals, 0, kLineMaxDecimals);
    const Weighed w = Weigh(state, decimals, FieldMaxCounts(kLineWeightChars, decimals));
    const bool hasId = state.form != 4 && state.form != 5;
    std::string lines;
    if (hasId && w.tare > 0 && !w.over && state.pieceCount < 0) {
        Weighed tare = w;
        tare.magnitude = tare.shownTare;
        tare.negative = false;
        tare.net = tare.tare;
        lines = OneLine(state, tare, decimals, true);
    }
    return lines + OneLine(state, w, decimals, false);
}

std::string EcrBlock(const ScaleState& state) {
    const int decimals = std::clamp(state.decimals, 0, kEcrMaxDecimals);
    const Weighed w = Weigh(state, decimals, FieldMaxCounts(kEcrWeightChars, decimals));
    std::string checked(1, state.motion ? 'U' : 'S');
    if (w.over) {
        checked += "FFFFFFF";
    } else {
        checked += w.negative ? '-' : ' ';
        checked += WeightField(w.magnitude, decimals, kEcrWeightChars);
    }
    std::string unit = UnitText(state);
    if (state.form == 2) {
        for (char& c : unit) c = static_cast<char>(c - 'a' + 'A');
    }
    checked += unit;
    char check = 0;
    for (const char c : checked) check = static_cast<char>(check ^ c);
    return std::string{kSoh, kStx} + checked + check + kEtx + kEot;
}

std::span<const SimFormat> AsciiLineFormats() {
    static const SimFormat kRows[] = {
        {.format = &kHeaderCommaFormat,
         .maxDecimals = kLineMaxDecimals,
         .maxCounts = FieldMax<kLineWeightChars>,
         .encode = HeaderCommaLines,
         .features = kWeighingFeatures | kPieceCount,
         .ownProtocol = MakeHeaderCommaStream,
         .faults = Bit(LineFault::kNoise) | Bit(LineFault::kSplit) | Bit(LineFault::kSilent),
         .forms = kLineForms},
        {.format = &kEcrFormat,
         .maxDecimals = kEcrMaxDecimals,
         .maxCounts = FieldMax<kEcrWeightChars>,
         .encode = EcrBlock,
         .features = kMotion | kOverRange | kNegative | kPounds,
         .ownProtocol = MakeEcrScale,
         .faults = Bit(LineFault::kNak) | Bit(LineFault::kCheck) | Bit(LineFault::kNoise) |
                   Bit(LineFault::kSplit) | Bit(LineFault::kLate) | Bit(LineFault::kSilent) |
                   Bit(LineFault::kCut) | Bit(LineFault::kRepeat),
         .forms = kEcrForms},
    };
    return kRows;
}

}  // namespace dalvex::sim
