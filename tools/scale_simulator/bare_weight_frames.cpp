// Indicators that stream a bare weight (Saturno, WT300, LD2052, Lexus Matrix, EPM, Digitron):
// they send their frame on every tick and ignore what they receive. A state the frame cannot
// carry is not sent: these scales have no tare (the SP4000 sends the gross, weight plus tare,
// beside the weight), only some report motion, out of range, a negative weight or a piece
// count (the features of their rows).
//
//   Saturno SB 5000 S-II  CR, sign, five weight characters, 'O' in motion, " kg", LF
//   MIC300 / WT300        "ST"/"US"/"OL", ",GS,", sign, seven weight characters and the
//                         unit, or six count digits and "PCs", CR LF
//   Líder LD2052          SOH, six weight characters, "kg", 'I' / 'S' / ' ', STX
//   Lexus Matrix          '=', six weight characters, CR LF
//   EPM SP2400 / SP4000   four spaces, seven gross characters, " kg", seven weight
//                         characters, " kg B/L", CR LF
//   Digitron              CR, status (0x20 | 0x04 stable | 0x08 negative | 0x10 out of
//                         range), six weight characters
#include <algorithm>

#include "decoders/digitron.h"
#include "decoders/epm.h"
#include "decoders/ld2052.h"
#include "decoders/lexus_matrix.h"
#include "decoders/reading_texts.h"
#include "decoders/saturno.h"
#include "decoders/wt300.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int kSaturnoWeightChars = 5;
constexpr int kWt300WeightChars = 7;
constexpr int kWt300CountDigits = 6;
constexpr int64_t kWt300MaxPieces = 999999;
constexpr int kLd2052WeightChars = 6;
constexpr int kLexusWeightChars = 6;
constexpr int kEpmWeightChars = 7;
constexpr int kDigitronWeightChars = 6;

// The state's weight in a field of `width` characters at the state's decimals.
Weighed InField(const ScaleState& state, int width) {
    return Weigh(state, state.decimals, FieldMaxCounts(width, state.decimals));
}

std::string SaturnoFrame(const ScaleState& state) {
    const Weighed w = InField(state, kSaturnoWeightChars);
    std::string frame(1, kCr);
    frame += w.negative ? '-' : ' ';
    frame += WeightField(w.magnitude, state.decimals, kSaturnoWeightChars, ' ');
    frame += state.motion ? 'O' : ' ';
    frame += " kg\n";
    return frame;
}

std::string Wt300Frame(const ScaleState& state) {
    std::string frame = state.overRange ? "OL" : state.motion ? "US" : "ST";
    frame += ",GS,";
    if (state.pieceCount >= 0) {
        frame += '+' + ZeroPadded(std::min(state.pieceCount, kWt300MaxPieces), kWt300CountDigits);
        frame += "PCs";
    } else {
        const Weighed w = InField(state, kWt300WeightChars);
        frame += w.negative ? '-' : '+';
        frame += WeightField(w.magnitude, state.decimals, kWt300WeightChars);
        frame += state.unit == Unit::kKilogram ? "kg" : "lb";
    }
    frame += "\r\n";
    return frame;
}

std::string Ld2052Frame(const ScaleState& state) {
    const Weighed w = InField(state, kLd2052WeightChars);
    std::string frame = "\x01";
    frame += WeightField(w.magnitude, state.decimals, kLd2052WeightChars, ' ');
    frame += "kg";
    frame += state.overRange ? 'S' : state.motion ? 'I' : ' ';
    frame += kStx;
    return frame;
}

std::string LexusMatrixFrame(const ScaleState& state) {
    const Weighed w = InField(state, kLexusWeightChars);
    return "=" + WeightField(w.magnitude, state.decimals, kLexusWeightChars) + "\r\n";
}

std::string EpmFrame(const ScaleState& state) {
    // The gross is the weight plus the tare; both fields as whole counts or with their '.'.
    const int64_t max = FieldMaxCounts(kEpmWeightChars, state.decimals);
    const Weighed w = Weigh(state, state.decimals, max);
    const int64_t gross = std::min(w.magnitude + w.tare, max);
    return "    " + WeightField(gross, state.decimals, kEpmWeightChars) + " kg" +
           WeightField(w.magnitude, state.decimals, kEpmWeightChars) + " kg B/L\r\n";
}

std::string DigitronFrame(const ScaleState& state) {
    const Weighed w = InField(state, kDigitronWeightChars);
    int status = 0x20;
    if (!state.motion) status |= 0x04;
    if (w.negative) status |= 0x08;
    if (state.overRange) status |= 0x10;
    return std::string(1, kCr) + static_cast<char>(status) +
           WeightField(w.magnitude, state.decimals, kDigitronWeightChars);
}

}  // namespace

std::span<const SimFormat> BareWeightFormats() {
    static const SimFormat kRows[] = {
        {&kSaturnoFormat, 3, FieldMax<kSaturnoWeightChars>, SaturnoFrame, {}, kMotion | kNegative},
        {&kWt300Format,
         5,
         FieldMax<kWt300WeightChars>,
         Wt300Frame,
         {},
         kMotion | kOverRange | kNegative | kPounds | kPieceCount},
        {&kLd2052Format, 4, FieldMax<kLd2052WeightChars>, Ld2052Frame, {}, kMotion | kOverRange},
        {&kLexusMatrixFormat, 4, FieldMax<kLexusWeightChars>, LexusMatrixFrame, {}, 0},
        // Gross and weight: the tare is what lies between them.
        {&kSP2400Format, 5, FieldMax<kEpmWeightChars>, EpmFrame, {}, kTare},
        {&kSP4000Format, 0, FieldMax<kEpmWeightChars>, EpmFrame, {}, kTare},
        {&kDigitronFormat,
         4,
         FieldMax<kDigitronWeightChars>,
         DigitronFrame,
         {},
         kMotion | kOverRange | kNegative},
    };
    return kRows;
}

}  // namespace dalvex::sim
