// Indicators of other makers: the IQPLUS 810, Flexar LR-22, Alfa 3102C and Alfa 3101C stream
// their frames; the SR2000 answers "{RW}" and the Micheletti indicators answer SOH. A weight
// beyond the frame is sent at the frame's largest value and flagged out of range; where the
// frame has no such flag (SR2000) the answer is "[OL]", which the decoder refuses.
//
//   IQPLUS 810   STX, ' ' or '-', seven weight characters, 'K'/'L', 'N' when there is a
//                tare (the net is sent) else 'G', ' '/'M'/'O', CR
//   SR2000       '[', 'U' in motion, '-' when negative, the value, ']'
//   Alfa 3102C   STX, 0x20 | decimals | 0x08 negative | 0x10 motion | 0x40 out of range,
//                ' ', five weight and five tare digits, ETX
//   Flexar LR-22 STX, ' ' or '-', seven weight characters, two spaces, ' '/'M'/'O', CR
//   Alfa 3101C   "**:" in motion, "PL:" with a tare, else "BR:"; ' ' or '-', five weight
//                digits, " kg  ", five tare digits, ' ', CR LF; out of range "SOBRECARGA"
//   Micheletti   SOH, 1 stable / 2 in motion / 3 out of range, net (six digits or '-' and
//                five), tare (six digits): thousandths (Comercial) or counts (Industrial)
#include <algorithm>

#include "decoders/alfa3101c.h"
#include "decoders/alfa3102c.h"
#include "decoders/flexar_lr22.h"
#include "decoders/iqplus810.h"
#include "decoders/micheletti.h"
#include "decoders/reading_texts.h"
#include "decoders/sr2000.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int kIqPlusWeightChars = 7;
constexpr int kIqPlusMaxDecimals = 5;
constexpr int kFlexarWeightChars = 7;
constexpr int kFlexarMaxDecimals = 5;
constexpr int kAlfaDigits = 5;
constexpr int64_t kAlfaMaxCounts = 99999;
constexpr int kAlfa3102CMaxDecimals = 4;
constexpr int kAlfa3101CMaxDecimals = 0;
constexpr int kSr2000ValueChars = 7;
constexpr int kSr2000MaxDecimals = 3;
constexpr char kSr2000Request[] = "{RW}";
constexpr char kSoh = 0x01;
constexpr char kMichelettiRequest[] = {kSoh};
constexpr int kMichelettiDigits = 6;
constexpr int64_t kMichelettiMax = 999999;
constexpr int64_t kMichelettiNegativeMax = 99999;  // '-' and five digits
constexpr int kThousandths = 3;
constexpr int kMichelettiWholeMaxDecimals = 5;

// Thousandths on the wire: at fewer decimals a count is worth more of them.
int64_t MichelettiThousandthsMaxCounts(int decimals) {
    return kMichelettiMax / PowerOfTen(kThousandths - std::clamp(decimals, 0, kThousandths));
}

// SOH, status (1 stable, 2 in motion, 3 out of range), the net (six digits, or '-' and
// five) and the tare (six digits), both in counts at `decimals`.
std::string MichelettiAnswer(const ScaleState& state, int decimals) {
    Weighed w = Weigh(state, decimals, kMichelettiMax);
    if (w.negative && w.magnitude > kMichelettiNegativeMax) {
        w.magnitude = kMichelettiNegativeMax;
        w.over = true;
    }
    std::string answer(1, kSoh);
    answer += static_cast<char>(w.over ? 3 : state.motion ? 2 : 1);
    answer += w.negative ? "-" + ZeroPadded(w.magnitude, kMichelettiDigits - 1)
                         : ZeroPadded(w.magnitude, kMichelettiDigits);
    answer += ZeroPadded(w.shownTare, kMichelettiDigits);
    return answer;
}

// ' ' / 'M' in motion / 'O' out of range.
char MotionMark(const ScaleState& state, const Weighed& w) {
    return w.over ? 'O' : state.motion ? 'M' : ' ';
}

std::string MichelettiThousandthsAnswer(const ScaleState& state) {
    return MichelettiAnswer(state, kThousandths);
}

std::string MichelettiWholeAnswer(const ScaleState& state) {
    return MichelettiAnswer(state, state.decimals);
}

std::string IqPlus810Frame(const ScaleState& state) {
    const Weighed w =
        Weigh(state, state.decimals, FieldMaxCounts(kIqPlusWeightChars, state.decimals));
    std::string frame(1, kStx);
    frame += w.negative ? '-' : ' ';
    frame += WeightField(w.magnitude, state.decimals, kIqPlusWeightChars, ' ');
    frame += state.unit == Unit::kKilogram ? 'K' : 'L';
    frame += state.tare > 0 ? 'N' : 'G';
    frame += MotionMark(state, w);
    frame += kCr;
    return frame;
}

std::string Sr2000Answer(const ScaleState& state) {
    const Weighed w =
        Weigh(state, state.decimals, FieldMaxCounts(kSr2000ValueChars, state.decimals));
    if (w.over) return "[OL]";
    std::string value = WeightField(w.magnitude, state.decimals, kSr2000ValueChars);
    // No leading zeros, but one digit before the '.'.
    const std::size_t first = value.find_first_not_of('0');
    const std::size_t keep =
        value.find('.') == std::string::npos ? value.size() - 1 : value.find('.') - 1;
    value.erase(0, std::min(first, keep));
    return std::string("[") + (state.motion ? "U" : "") + (w.negative ? "-" : "") + value + "]";
}

std::string Alfa3102CFrame(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, kAlfaMaxCounts);
    int status = 0x20 | std::clamp(state.decimals, 0, kAlfa3102CMaxDecimals);
    if (w.negative) status |= 0x08;
    if (state.motion) status |= 0x10;
    if (w.over) status |= 0x40;
    std::string frame(1, kStx);
    frame += static_cast<char>(status);
    frame += ' ';
    frame += ZeroPadded(w.magnitude, kAlfaDigits);
    frame += ZeroPadded(w.shownTare, kAlfaDigits);
    frame += kEtx;
    return frame;
}

std::string FlexarLR22Frame(const ScaleState& state) {
    const Weighed w =
        Weigh(state, state.decimals, FieldMaxCounts(kFlexarWeightChars, state.decimals));
    std::string frame(1, kStx);
    frame += w.negative ? '-' : ' ';
    frame += WeightField(w.magnitude, state.decimals, kFlexarWeightChars, ' ');
    frame += "  ";
    frame += MotionMark(state, w);
    frame += kCr;
    return frame;
}

std::string Alfa3101CLine(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, kAlfaMaxCounts);
    if (w.over) return "SOBRECARGA          \r\n";
    std::string line = state.motion ? "**:" : w.shownTare > 0 ? "PL:" : "BR:";
    line += w.negative ? '-' : ' ';
    line += ZeroPadded(w.magnitude, kAlfaDigits);
    line += " kg  ";
    line += ZeroPadded(w.shownTare, kAlfaDigits);
    line += " \r\n";
    return line;
}

}  // namespace

std::span<const SimFormat> OtherMakerFormats() {
    static const SimFormat kRows[] = {
        {&kIqPlus810Format, kIqPlusMaxDecimals, FieldMax<kIqPlusWeightChars>, IqPlus810Frame},
        {&kSr2000Format, kSr2000MaxDecimals, FieldMax<kSr2000ValueChars>, Sr2000Answer,
         kSr2000Request},
        {&kMichelettiComercialFormat,
         kThousandths,
         MichelettiThousandthsMaxCounts,
         MichelettiThousandthsAnswer,
         {kMichelettiRequest, sizeof kMichelettiRequest}},
        {&kMichelettiIndustrialFormat,
         kMichelettiWholeMaxDecimals,
         CountsUpTo<kMichelettiMax>,
         MichelettiWholeAnswer,
         {kMichelettiRequest, sizeof kMichelettiRequest}},
        {&kAlfa3102CFormat, kAlfa3102CMaxDecimals, CountsUpTo<kAlfaMaxCounts>, Alfa3102CFrame},
        {&kFlexarLR22Format, kFlexarMaxDecimals, FieldMax<kFlexarWeightChars>, FlexarLR22Frame},
        {&kAlfa3101CFormat, kAlfa3101CMaxDecimals, CountsUpTo<kAlfaMaxCounts>, Alfa3101CLine},
    };
    return kRows;
}

}  // namespace dalvex::sim
