// The USB HID point-of-sale scale: the simulator writes its six-byte input report on every
// tick to a pseudo-terminal standing in for the hidraw device (run it with --link HID1 in the
// directory where the library looks for HID1), and takes the zero output report 02 02.
//
//   report  3, status, unit, power of ten, weight (16 bits, least significant byte first)
//   status  6 out of range, 5 below zero, 3 in motion, 2 at zero, 4 stable
//   unit    3 kilograms, 12 pounds; the power of ten is minus the decimals
#include <memory>
#include <string>

#include "decoders/formats.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int kMaxDecimals = 4;
constexpr int64_t kMaxRaw = 0xFFFF;
constexpr char kZeroReport[] = "\x02\x02";

std::string HidReport(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, kMaxRaw);
    char status = 4;
    if (w.over) {
        status = 6;
    } else if (w.negative) {
        status = 5;
    } else if (state.motion) {
        status = 3;
    } else if (w.magnitude == 0) {
        status = 2;
    }
    std::string report(1, '\x03');
    report += status;
    report += state.unit == Unit::kKilogram ? '\x03' : '\x0C';
    report += static_cast<char>(-state.decimals);
    report += static_cast<char>(w.magnitude & 0xFF);
    report += static_cast<char>((w.magnitude >> 8) & 0xFF);
    return report;
}

// Sends its report on every tick; the zero report sets the weight to zero, and the next
// report says so (a report follows at once).
class HidScale final : public Protocol {
  public:
    std::string Tick(const ScaleState& state) override { return HidReport(state); }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        for (std::size_t at; (at = pending_.find(kZeroReport)) != std::string::npos;) {
            pending_.erase(0, at + sizeof kZeroReport - 1);
            state.weight = 0.0;
            state.motion = false;
            reply.bytes = HidReport(state);
            reply.note = "zero report: weight set to zero";
        }
        if (pending_.size() > 1) pending_.erase(0, pending_.size() - 1);
        return reply;
    }

  private:
    std::string pending_;
};

}  // namespace

std::span<const SimFormat> HidScaleFormats() {
    static const SimFormat kRows[] = {
        {&kHidPosFormat,
         kMaxDecimals,
         CountsUpTo<kMaxRaw>,
         HidReport,
         {},
         kMotion | kOverRange | kNegative | kPounds,
         [] { return std::unique_ptr<Protocol>(new HidScale); }},
    };
    return kRows;
}

}  // namespace dalvex::sim
