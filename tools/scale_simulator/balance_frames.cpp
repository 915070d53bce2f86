// Balances of the standard command set: one answers its commands, the other sends its weight
// line on every tick. Commands and answers are lines ended by CR LF:
//
//   SI, S      the weight line ("S S     100.00 kg", "S D ..." in motion, "S +" out of
//              range), or as the answer mode says: "S I" (busy) or "ES"; with the faults
//              noise (a line of bytes that are no answer first), split (the line in three
//              pieces, 150 ms apart) and silent (nothing)
//   Z          "Z A", the weight becomes 0 (refused: "Z I"; or no answer)
//   T          "T S <tare> <unit>", the weight becomes the tare and the net weight 0 (refused:
//              "T I"; or no answer)
//   I4, @      "I4 A "<serial number>""
//   anything else: "ES"
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <utility>

#include "decoders/formats.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int kValueColumns = 10;
// Value characters the library's weight texts hold with a sign: the line never sends wider.
constexpr int kValueChars = 7;
constexpr int kMaxDecimals = 5;
constexpr std::size_t kMaxPending = 256;
constexpr char kSerialLine[] = "I4 A \"1126493049\"\r\n";

const char* UnitToken(const ScaleState& state) { return state.unit == Unit::kPound ? "lb" : "kg"; }

// A value in counts at `decimals`, right-aligned in the value columns, its sign before it.
std::string ValueColumns(int64_t counts, int decimals) {
    // The narrowest field: one integer digit, the mark and the decimals.
    const int narrowest = decimals > 0 ? decimals + 2 : 1;
    std::string value = WeightField(counts < 0 ? -counts : counts, decimals, narrowest);
    if (counts < 0) value.insert(0, 1, '-');
    return std::string(static_cast<std::size_t>(
                           std::max<int>(0, kValueColumns - static_cast<int>(value.size()))),
                       ' ') +
           value;
}

using SteadyTime = std::chrono::steady_clock::time_point;
constexpr std::chrono::milliseconds kSplitPause{150};
// A line of bytes that no command's answer starts with.
constexpr char kNoiseLine[] = "\xFF#~\x01\r\n";

constexpr uint32_t Bit(LineFault fault) { return 1u << static_cast<unsigned>(fault); }

class Balance final : public Protocol {
  public:
    // The pieces of a split answer whose time has come.
    std::string Tick(const ScaleState&) override {
        std::string due;
        const SteadyTime now = std::chrono::steady_clock::now();
        while (!pieces_.empty() && pieces_.front().first <= now) {
            due += pieces_.front().second;
            pieces_.pop_front();
        }
        return due;
    }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            Answer(line, state, reply);
        }
        // A command that never ends is no command.
        if (pending_.size() > kMaxPending) pending_.clear();
        return reply;
    }

  private:
    void Answer(const std::string& line, ScaleState& state, Reply& reply) {
        if (line == "SI" || line == "S") {
            AnswerWeight(state, reply);
        } else if (line == "Z" || line == "T") {
            Command(line == "Z", state, reply);
        } else if (line == "I4" || line == "@") {
            reply.bytes += kSerialLine;
        } else if (!line.empty()) {
            reply.bytes += "ES\r\n";
        }
    }

    void AnswerWeight(const ScaleState& state, Reply& reply) {
        std::string answer = state.answer == AnswerMode::kBusy    ? "S I\r\n"
                             : state.answer == AnswerMode::kError ? "ES\r\n"
                                                                  : SicsWeightLine(state);
        switch (state.fault) {
            case LineFault::kSilent:
                return;
            case LineFault::kNoise:
                reply.bytes += kNoiseLine;
                break;
            case LineFault::kSplit: {
                const std::size_t third = answer.size() / 3;
                const SteadyTime now = std::chrono::steady_clock::now();
                pieces_.emplace_back(now + kSplitPause, answer.substr(third, third));
                pieces_.emplace_back(now + 2 * kSplitPause, answer.substr(2 * third));
                answer.resize(third);
                break;
            }
            default:
                break;
        }
        reply.bytes += answer;
    }

    void Command(bool zero, ScaleState& state, Reply& reply) {
        const char* name = zero ? "zero" : "tare";
        switch (state.commandReply) {
            case CommandReply::kAck:
                if (zero) {
                    reply.bytes += "Z A\r\n";
                } else {
                    tare_ += std::max(state.weight, 0.0);
                    const int64_t tare = ToCounts(tare_, state.decimals);
                    reply.bytes += "T S " + ValueColumns(tare, state.decimals) + " " +
                                   UnitToken(state) + "\r\n";
                }
                state.weight = 0.0;
                reply.note += std::string(name) + " done\n";
                break;
            case CommandReply::kRefuse:
                reply.bytes += zero ? "Z I\r\n" : "T I\r\n";
                reply.note += std::string(name) + " refused\n";
                break;
            case CommandReply::kNone:
                reply.note += std::string(name) + " ignored: no answer\n";
                break;
        }
    }

    std::string pending_;
    std::deque<std::pair<SteadyTime, std::string>> pieces_;
    // The tare the balance holds: its answers carry the net weight only, which is the state's
    // weight.
    double tare_ = 0.0;
};

std::unique_ptr<Protocol> MakeBalance() { return std::make_unique<Balance>(); }

}  // namespace

std::string SicsWeightLine(const ScaleState& state) {
    const int decimals = std::clamp(state.decimals, 0, kMaxDecimals);
    const Weighed w = Weigh(state, decimals, FieldMaxCounts(kValueChars, decimals));
    if (w.over) return "S +\r\n";
    const int64_t counts = w.negative ? -w.magnitude : w.magnitude;
    return std::string(state.motion ? "S D " : "S S ") + ValueColumns(counts, decimals) + " " +
           UnitToken(state) + "\r\n";
}

std::span<const SimFormat> BalanceFormats() {
    constexpr uint32_t kLine = kMotion | kOverRange | kNegative | kPounds;
    static const SimFormat kRows[] = {
        {&kSicsRequestFormat,
         kMaxDecimals,
         FieldMax<kValueChars>,
         SicsWeightLine,
         {},
         kLine | kCommands | kAnswerModes,
         MakeBalance,
         Bit(LineFault::kNoise) | Bit(LineFault::kSplit) | Bit(LineFault::kSilent)},
        {&kSicsStreamFormat, kMaxDecimals, FieldMax<kValueChars>, SicsWeightLine, {}, kLine},
    };
    return kRows;
}

}  // namespace dalvex::sim
