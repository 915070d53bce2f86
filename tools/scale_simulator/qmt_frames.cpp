// The QMT family: the continuous frame, the QMT indicators asked for readings (on demand,
// counting) and the QMR / QMV indicators that send theirs by themselves.
#include <algorithm>
#include <cmath>

#include "decoders/qmr.h"
#include "decoders/qmt_contadora.h"
#include "decoders/qmt_continuous.h"
#include "decoders/qmt_demand.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr int64_t kContinuousFieldMax = 999999;  // six digits, no separator in the field
constexpr int kContinuousMaxDecimals = 5;        // decimal position codes 2 (none) to 7 (five)
constexpr int kContinuousDigits = 6;
constexpr int kDemandField = 7;
constexpr int kCountingField = 8;
constexpr int kQmrField = 6;
constexpr int kAverageDecimals = 4;
constexpr int kCountingMaxPieces = 99999;
constexpr int kQmrMaxPieces = 9999;
constexpr int kQmrMaxCode = 99999;
constexpr char kDemandRequest[] = {kEnq};
constexpr char kCountingRequest[] = {kEnq, '\0'};

int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

// Eight characters: the sign ('-' or '0'), then seven.
std::string SignedField(int64_t counts, int decimals) {
    const int width = kCountingField - 1;
    return (counts < 0 ? "-" : "0") +
           WeightField(std::min(Magnitude(counts), FieldMaxCounts(width, decimals)), decimals,
                       width);
}

}  // namespace

std::string QmtContinuousFrame(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, kContinuousFieldMax);
    // Status bytes are printable: 0x30 + decimal position code, and 0x20 + flags.
    const int code = 2 + std::clamp(state.decimals, 0, kContinuousMaxDecimals);
    int flags = 0x20;
    if (w.negative) flags |= 0x02;
    if (w.over || w.tareOver) flags |= 0x04;
    if (state.motion) flags |= 0x08;
    if (state.unit == Unit::kKilogram) flags |= 0x10;

    std::string frame;
    frame += kStx;
    frame += static_cast<char>(0x30 + code);
    frame += static_cast<char>(flags);
    frame += ' ';
    frame += ZeroPadded(w.magnitude, kContinuousDigits);
    frame += ZeroPadded(w.shownTare, kContinuousDigits);
    frame += kCr;
    return frame;
}

std::string QmtDemandAnswer(const ScaleState& state) {
    const int64_t max = FieldMaxCounts(kDemandField, state.decimals);
    const Weighed w = Weigh(state, state.decimals, max);
    const int64_t gross = w.net + w.tare;
    if (w.over || w.tareOver || gross < 0 || gross > max) return std::string{kStx, 'S', kEtx};
    if (state.motion) return std::string{kStx, 'I', kEtx};
    std::string frame = std::string(1, kStx) + std::string(80, ' ') + kCr;
    frame.replace(39, kDemandField, WeightField(gross, state.decimals, kDemandField));
    frame.replace(50, kDemandField, WeightField(w.tare, state.decimals, kDemandField));
    frame.replace(67, kDemandField, WeightField(w.magnitude, state.decimals, kDemandField));
    return frame;
}

std::string QmtCountingAnswer(const ScaleState& state) {
    // The sign takes one of the eight characters.
    const int64_t max = FieldMaxCounts(kCountingField - 1, state.decimals);
    const Weighed w = Weigh(state, state.decimals, max);
    const int64_t gross = w.net + w.tare;
    const char status =
        StatusMark(w.over || w.tareOver || Magnitude(gross) > max, state.motion, ' ');
    // The average piece weight in ten-thousandths of the unit.
    int64_t average = 0;
    if (state.pieceCount > 0) {
        average = std::llround(std::fabs(state.weight) *
                               static_cast<double>(PowerOfTen(kAverageDecimals)) /
                               static_cast<double>(state.pieceCount));
    }
    std::string frame;
    frame += kStx;
    frame += status;
    frame += SignedField(gross, state.decimals) + " kg";
    frame += SignedField(w.tare, state.decimals) + " kg      ";
    frame += SignedField(w.net, state.decimals) + " kg    ";
    frame += SignedField(average, kAverageDecimals) + " kg    ";
    // Five digits and a blank: the six-character field's last character is not part of
    // the count.
    frame += ZeroPadded(std::clamp<int64_t>(state.pieceCount, 0, kCountingMaxPieces), 5) + " ";
    frame += kEtx;
    return frame;
}

std::string QmrFrame(const ScaleState& state) {
    const Weighed w = Weigh(state, state.decimals, FieldMaxCounts(kQmrField, state.decimals));
    const bool counting = state.pieceCount >= 0;
    const char status = StatusMark(w.over || w.tareOver, state.motion, counting ? 'C' : 'P');
    std::string frame;
    frame += kStx;
    frame += status;
    if (counting) {
        frame += ' ' + ZeroPadded(std::clamp<int64_t>(state.pieceCount, 0, kQmrMaxPieces), 4);
    }
    frame += w.negative ? '-' : ' ';
    frame += WeightField(w.magnitude, state.decimals, kQmrField, '0', ',');
    // The frame's length says what it carries: 10 net; 15 count and net; 17 net and tare;
    // 23 net, tare and code; 28 count, net, tare and code.
    const bool withCode = state.productCode >= 0 || (counting && w.tare > 0);
    if (withCode || (!counting && w.tare > 0)) {
        frame += ' ';
        frame += WeightField(w.shownTare, state.decimals, kQmrField, '0', ',');
    }
    if (withCode) frame += ' ' + ZeroPadded(std::clamp(state.productCode, 0, kQmrMaxCode), 5);
    frame += kEtx;
    return frame;
}

std::span<const SimFormat> QmtFamilyFormats() {
    static const SimFormat kRows[] = {
        {&kQmtContinuousFormat, kContinuousMaxDecimals, CountsUpTo<kContinuousFieldMax>,
         QmtContinuousFrame},
        {&kQmtDemandFormat,
         4,
         FieldMax<kDemandField>,
         QmtDemandAnswer,
         {kDemandRequest, sizeof kDemandRequest}},
        {&kQmtContadoraFormat,
         4,
         FieldMax<kCountingField - 1>,
         QmtCountingAnswer,
         {kCountingRequest, sizeof kCountingRequest},
         kWeighingFeatures | kPieceCount},
        {&kQmrFormat, 4, FieldMax<kQmrField>, QmrFrame, {}, kWeighingFeatures | kPieceCount},
    };
    return kRows;
}

}  // namespace dalvex::sim
