// The request/answer scales of the Tordesa family and the TAVRO P, and the QMC printer:
// their frames and the requests they answer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decoders/kv.h"
#include "decoders/qmc.h"
#include "decoders/reading_texts.h"
#include "decoders/tavro_p.h"
#include "decoders/zq.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

// Turns a ScaleState into the bytes four scale formats send, and lists those encoders beside the
// requests that trigger them. Two formats share one net and tare answer, each under its own
// request; the ZQ answer reuses the same weighing step, while the QMC line formats the state's
// doubles itself. MakeProtocol picks the conversation from a table row: one with a request answers
// it, and the QMC row, whose request is empty, streams its line on every tick.
constexpr int kNetTareMaxDecimals = 4;
constexpr int kQmcMaxDecimals = 5;
constexpr int kFieldChars = 6;
constexpr int kQmcFieldChars = 7;  // of eight: the sign, then the value
constexpr int kAverageChars = 7;
constexpr int64_t kMaxPieces = 99999;
// The request arrays have no terminating NUL, so sizeof in the table is the exact number of bytes
// to match.
constexpr char kTavroPRequest[] = {kEnq};
constexpr char kKvRequest[] = {kEnq, kEtx};
constexpr char kZqRequest[] = {kEnq, '\xFF'};

// The weight and tare at the state's decimals (at most `kNetTareMaxDecimals`) in fields of
// six characters.
Weighed NetTare(const ScaleState& state, int& decimals) {
    // Callers must format with this limited value, not state.decimals, because the field limit
    // below is computed for it.
    decimals = std::clamp(state.decimals, 0, kNetTareMaxDecimals);
    return Weigh(state, decimals, FieldMaxCounts(kFieldChars, decimals));
}

std::string WithComma(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace

std::string NetTareAnswer(const ScaleState& state) {
    int decimals = 0;
    const Weighed w = NetTare(state, decimals);
    const char status = StatusMark(w.over || w.tareOver, state.motion, w.negative ? '-' : ' ');
    std::string answer;
    answer += kStx;
    answer += status;
    answer += WeightField(w.magnitude, decimals, kFieldChars);
    // Without a tare its field and blank are left out: the answer is 9 bytes long, with one 16.
    if (w.shownTare > 0) {
        answer += ' ';
        answer += WeightField(w.shownTare, decimals, kFieldChars);
    }
    answer += kEtx;
    return answer;
}

std::string QmcLine(const ScaleState& state) {
    if (state.pieceCount > 0) {
        return "QTDE " + ZeroPadded(std::clamp<int64_t>(state.pieceCount, 0, kMaxPieces), 8) +
               " PCS\r\n";
    }
    const int decimals = std::clamp(state.decimals, 0, kQmcMaxDecimals);
    // The limit leaves room for the sign: at three decimals it is 999.999, so even -999.999 fills
    // just eight characters.
    const double largest = static_cast<double>(FieldMaxCounts(kQmcFieldChars, decimals)) /
                           static_cast<double>(PowerOfTen(decimals));
    const auto column = [&](double value) {
        char field[32];
        // Zeros go between sign and digits: at three decimals -1.5 gives "-001.500", then
        // "-001,500".
        std::snprintf(field, sizeof field, "%08.*f", decimals,
                      std::clamp(value, -largest, largest));
        return WithComma(field);
    };
    const double gross = state.weight + state.tare;
    return "PESO " + column(gross) + " TARA " + column(state.tare) + " LIQ. " +
           column(state.weight) + " " + (state.unit == Unit::kKilogram ? "kg" : "lb") + "\r\n";
}

std::string ZqAnswer(const ScaleState& state) {
    int decimals = 0;
    const Weighed w = NetTare(state, decimals);
    std::string count = ZeroPadded(std::clamp<int64_t>(state.pieceCount, 0, kMaxPieces), 5);
    // The status shares the count's first character; passing that digit as the default keeps it
    // when no status applies.
    count[0] = StatusMark(w.over || w.tareOver, state.motion, count[0]);

    // The average piece weight in seven characters, with as many decimals as fit.
    double average = state.pieceCount > 0
                         ? std::fabs(state.weight) / static_cast<double>(state.pieceCount)
                         : 0.0;
    average = std::min(average, 9999999.0);
    // Counts the integer digits; the mark takes one more character and decimals fill the rest.
    // 12.5 has two, leaving four decimals: "12.5000".
    int whole = 1;
    while (whole < kAverageChars && average >= static_cast<double>(PowerOfTen(whole))) ++whole;
    const int averageDecimals = std::max(0, kAverageChars - 1 - whole);
    char averageText[32];
    std::snprintf(averageText, sizeof averageText, "%0*.*f", kAverageChars, averageDecimals,
                  average);

    std::string answer;
    answer += kStx;
    answer += count;
    answer += ' ';
    answer += w.negative ? '-' : ' ';
    answer += WeightField(w.magnitude, decimals, kFieldChars, '0', ',') + ' ';
    answer += WeightField(w.shownTare, decimals, kFieldChars, '0', ',') + ' ';
    // Rounding can add a digit: 9.999999 prints with five decimals as "10.00000", and the cut
    // restores seven characters.
    answer += WithComma(std::string(averageText).substr(0, kAverageChars)) + ' ';
    answer += state.manufactureDate + ' ' + state.expiryDate + ' ' +
              ZeroPadded(std::max(state.productCode, 0), 6);
    answer += kEtx;
    return answer;
}

std::span<const SimFormat> NetTareFamilyFormats() {
    // Static because the returned span only refers to the rows.
    static const SimFormat kRows[] = {
        {&kTavroPFormat,
         kNetTareMaxDecimals,
         FieldMax<kFieldChars>,
         NetTareAnswer,
         {kTavroPRequest, sizeof kTavroPRequest}},
        {&kKvFormat,
         kNetTareMaxDecimals,
         FieldMax<kFieldChars>,
         NetTareAnswer,
         {kKvRequest, sizeof kKvRequest}},
        {&kQmcFormat,
         kQmcMaxDecimals,
         FieldMax<kQmcFieldChars>,
         QmcLine,
         {},
         kWeighingFeatures | kPieceCount},
        {&kZqFormat,
         kNetTareMaxDecimals,
         FieldMax<kFieldChars>,
         ZqAnswer,
         {kZqRequest, sizeof kZqRequest},
         kWeighingFeatures | kPieceCount | kDates},
    };
    return kRows;
}

}  // namespace dalvex::sim
