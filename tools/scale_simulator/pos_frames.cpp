// POS scales answering a weight request, in the NCI answer and in the 8217-style answer. Both
// answer 'W' with the weight, or with the status alone when the weight is not valid (in
// motion, out of range, below zero), and take 'Z' (zero): a stable weight within range
// becomes the zero and the status says so; in motion or out of range the zero is ignored.
//
//   NCI    'W' CR  LF, the weight in seven characters and the unit ("kg" / "lb"), CR, LF,
//                  three status bytes (byte 1: motion 0x01, at zero 0x02; byte 2: under 0x01,
//                  over 0x02, 0x40 another byte follows; byte 3: net 0x04), CR, ETX; or LF,
//                  the status bytes, CR, ETX. 'Z' CR and 'S' CR: the status answer; any other
//                  request: LF '?' CR ETX.
//   8217   'W'     STX, the weight in six characters ("01.234"), 'N' with a tare, CR; or
//                  STX '?' status CR (0x40 | motion 0x01 | over 0x02 | under zero 0x04 |
//                  centre of zero 0x10). 'Z', and every other byte (a CR after 'W'
//                  included): STX '?' status CR.
//
// Both can go wrong on purpose (the `fault` setting): noise before each answer (bytes with no
// start byte and a start byte of a broken frame: an LF line for NCI, an STX for 8217), each
// answer split in two with the second piece 300 ms later, the answer 700 ms late (within the
// reader's second), no answer at all, the answer cut short (no end byte), and the answer sent
// twice.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "decoders/formats.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int kNciWeightChars = 7;
constexpr int kPos8217WeightChars = 6;
constexpr char kLf = 0x0A;
// A request longer than this without its CR is noise.
constexpr std::size_t kMostPending = 16;

using SteadyClock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSplitPause{300};
constexpr std::chrono::milliseconds kLatePause{700};

constexpr uint32_t Bit(LineFault fault) { return 1u << static_cast<unsigned>(fault); }
constexpr uint32_t kPosFaults = Bit(LineFault::kNoise) | Bit(LineFault::kSplit) |
                                Bit(LineFault::kLate) | Bit(LineFault::kSilent) |
                                Bit(LineFault::kCut) | Bit(LineFault::kRepeat);

// The answers of a scale with the fault set applied; held pieces go out on the ticks once
// they are due.
class FaultyAnswers {
  public:
    explicit FaultyAnswers(std::string_view noise) : noise_(noise) {}

    std::string Due() {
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

    std::string Deliver(const std::string& answer, const ScaleState& state) {
        const auto now = SteadyClock::now();
        switch (state.fault) {
            case LineFault::kNoise:
                return std::string(noise_) + answer;
            case LineFault::kSplit:
                held_.emplace_back(now + kSplitPause, answer.substr(answer.size() / 2));
                return answer.substr(0, answer.size() / 2);
            case LineFault::kLate:
                held_.emplace_back(now + kLatePause, answer);
                return {};
            case LineFault::kSilent:
                return {};
            case LineFault::kCut:
                return answer.substr(0, answer.size() - 1);
            case LineFault::kRepeat:
                return answer + answer;
            default:
                return answer;
        }
    }

  private:
    std::string_view noise_;
    std::vector<std::pair<SteadyClock::time_point, std::string>> held_;
};

// Takes the zero when the scale may: stable, within range. True when it did.
bool TakeZero(ScaleState& state) {
    if (state.motion || state.overRange) return false;
    state.weight = 0.0;
    return true;
}

std::string NciStatus(const ScaleState& state, const Weighed& w) {
    char b1 = 0x30;
    char b2 = 0x70;  // byte 3 follows
    char b3 = 0x30;
    if (state.motion) b1 |= 0x01;
    if (w.net == 0) b1 |= 0x02;
    if (w.over) b2 |= 0x02;
    if (w.tare > 0) b3 |= 0x04;
    return std::string{b1, b2, b3};
}

std::string NciAnswer(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, FieldMaxCounts(kNciWeightChars, state.decimals));
    const std::string status = NciStatus(state, w) + "\r\x03";
    if (w.over || state.motion || w.negative) return std::string(1, kLf) + status;
    return std::string(1, kLf) + WeightField(w.magnitude, state.decimals, kNciWeightChars) +
           (state.unit == Unit::kKilogram ? "kg" : "lb") + "\r\n" + status;
}

char Pos8217StatusByte(const ScaleState& state, const Weighed& w) {
    char status = 0x40;
    if (state.motion) status |= 0x01;
    if (w.over) status |= 0x02;
    if (w.negative) status |= 0x04;
    if (w.net == 0) status |= 0x10;
    return status;
}

std::string Pos8217Status(const ScaleState& state) {
    const Weighed w =
        Weigh(state, state.decimals, FieldMaxCounts(kPos8217WeightChars, state.decimals));
    return std::string{kStx, '?', Pos8217StatusByte(state, w), kCr};
}

std::string Pos8217Answer(const ScaleState& state) {
    const Weighed w =
        Weigh(state, state.decimals, FieldMaxCounts(kPos8217WeightChars, state.decimals));
    if (w.over || state.motion || w.negative) return Pos8217Status(state);
    return std::string(1, kStx) + WeightField(w.magnitude, state.decimals, kPos8217WeightChars) +
           (w.tare > 0 ? "N" : "") + "\r";
}

class NciScale final : public Protocol {
  public:
    std::string Tick(const ScaleState&) override { return answers_.Due(); }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        Reply reply;
        for (const char byte : bytes) {
            if (byte != kCr) {
                if (pending_.size() < kMostPending) pending_ += byte;
                continue;
            }
            std::string answer;
            if (pending_ == "W") {
                answer = NciAnswer(state);
            } else if (pending_ == "Z" || pending_ == "S") {
                if (pending_ == "Z") reply.note = TakeZero(state) ? "zero taken" : "zero ignored";
                const Weighed w =
                    Weigh(state, state.decimals, FieldMaxCounts(kNciWeightChars, state.decimals));
                answer = std::string(1, kLf) + NciStatus(state, w) + "\r\x03";
            } else {
                answer = "\n?\r\x03";
            }
            reply.bytes += answers_.Deliver(answer, state);
            pending_.clear();
        }
        return reply;
    }

  private:
    std::string pending_;
    FaultyAnswers answers_{std::string_view("\x00\x7F\nzz", 5)};
};

class Pos8217Scale final : public Protocol {
  public:
    std::string Tick(const ScaleState&) override { return answers_.Due(); }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        Reply reply;
        for (const char byte : bytes) {
            if (byte == 'W') {
                reply.bytes += answers_.Deliver(Pos8217Answer(state), state);
                continue;
            }
            if (byte == 'Z') reply.note = TakeZero(state) ? "zero taken" : "zero ignored";
            reply.bytes += answers_.Deliver(Pos8217Status(state), state);
        }
        return reply;
    }

  private:
    FaultyAnswers answers_{"zz\x02zz"};
};

std::unique_ptr<Protocol> MakeNciScale() { return std::make_unique<NciScale>(); }
std::unique_ptr<Protocol> MakePos8217Scale() { return std::make_unique<Pos8217Scale>(); }

}  // namespace

std::span<const SimFormat> PosScaleFormats() {
    static const SimFormat kRows[] = {
        {&kNciPosFormat, 4, FieldMax<kNciWeightChars>, NciAnswer, "W\r", kWeighingFeatures,
         MakeNciScale, kPosFaults},
        {&kPos8217Format, 3, FieldMax<kPos8217WeightChars>, Pos8217Answer, "W",
         kMotion | kOverRange | kNegative | kTare, MakePos8217Scale, kPosFaults},
    };
    return kRows;
}

}  // namespace dalvex::sim
