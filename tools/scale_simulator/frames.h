// What a simulated scale says on the wire: its state, the frames each model sends, and how
// each model answers the bytes it receives.
//
// The simulator plays frame formats of the library's catalogue: one row per format (the
// Protocol that speaks it and the range of values its frame carries). The models it plays,
// their names, line settings and whether they send by themselves come from the catalogue:
// every model whose format has a row here. Adding a frame format is one Protocol class and
// one row; a model of an existing format needs nothing here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/frame_format.h"

namespace dalvex::sim {

enum class Unit { kKilogram, kPound };

// How a price-computing scale answers a price frame.
enum class PriceReply {
    kAck,   // ACK, and the price becomes the unit price
    kNak,   // NAK, price unchanged
    kNone,  // no answer, price unchanged
};

// Everything the user sets on the simulated scale. Weights are in the scale's unit and are
// sent rounded to `decimals` places.
struct ScaleState {
    double weight = 0.0;  // the net weight the scale shows and sends (may be negative)
    double tare = 0.0;    // never negative
    int decimals = 2;
    Unit unit = Unit::kKilogram;
    bool motion = false;
    bool overRange = false;
    // Price-computing scales: price per kilogram in hundredths (12,50 is 1250).
    int64_t unitPriceCents = 0;
    // Product code 0 to 9999 sent in the long answer; -1 sends the short answer.
    int productCode = -1;
    PriceReply priceReply = PriceReply::kAck;
    // Counting indicators: the piece count (0 to 99999; a QMC indicator prints a piece-count
    // line instead of a weighing line while it is not 0) and the label dates, six digits in
    // the order the indicator sends them.
    int pieceCount = 0;
    std::string manufactureDate = "010126";
    std::string expiryDate = "010726";
};

// A value in units of the last decimal place (12.345 at 2 decimals is 1235), rounded half
// away from zero.
int64_t ToCounts(double value, int decimals);

// The 17-byte continuous frame: STX, status A (decimal position code), status B (sign,
// out of range, motion, unit), status C, six weight digits, six tare digits, CR. Every byte
// fits in 7 bits, as the line uses 7 data bits. A weight or tare too large for six digits
// is sent as 999999 with the out-of-range bit set.
std::string QmtContinuousFrame(const ScaleState& state);

// The answer of a price-computing scale to ENQ: 22 bytes, or 27 with the product code.
// STX, status ('I' motion, 'S' out of range, '-' negative, ' ' otherwise), five weight
// characters with '.' before the decimals, a space, six unit-price digits, a space, six
// total-price digits, then ETX, or a space, four code digits and ETX. The total is the
// weight times the unit price, truncated to hundredths; 0 for a negative weight. Fields that
// do not fit are sent at their largest value, the weight with status 'S'.
std::string HwAnswer(const ScaleState& state);

// The frames of indicators of other makers, as their Protocol sends them. A weight beyond
// the frame is sent at the frame's largest value and flagged out of range; where the frame
// has no such flag (SR2000) the answer is "[OL]", which the decoder refuses.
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
std::string IqPlus810Frame(const ScaleState& state);
std::string Sr2000Answer(const ScaleState& state);
std::string Alfa3102CFrame(const ScaleState& state);
std::string FlexarLR22Frame(const ScaleState& state);
std::string Alfa3101CLine(const ScaleState& state);
std::string MichelettiThousandthsAnswer(const ScaleState& state);
std::string MichelettiWholeAnswer(const ScaleState& state);
// The 82-byte answer of a QMT indicator on demand to ENQ: STX, gross at 39, tare at 50 and
// the net's magnitude at 67 (seven characters each, '.' before the decimals), CR at 81; the
// other bytes are spaces. In motion the short answer STX 'I' ETX, out of range (or with a
// gross below zero, which the frame cannot carry) STX 'S' ETX.
std::string QmtDemandAnswer(const ScaleState& state);

// The answer of a counting QMT indicator to ENQ NUL: STX, status ('I' motion, 'S' out of
// range, ' ' otherwise), gross at 2, tare at 13, net at 30 (eight characters with its sign
// first, '.' before the decimals), average piece weight at 45 (the net's magnitude over the
// piece count, four decimals), the piece count at 60 (six digits), units between the
// fields, ETX.
std::string QmtCountingAnswer(const ScaleState& state);

// The frame a QMR / QMV indicator repeats: STX, status ('I' motion, 'S' out of range, 'C'
// with a piece count, 'P' otherwise), then by what is set: with a piece count the count
// (sign and four digits) and the net, else the net alone; with a tare or product code the
// tare; with a product code its five digits; ETX. Net and tare are a sign (net only) and six
// characters with ',' before the decimals.
std::string QmrFrame(const ScaleState& state);

// What a model answers to the bytes received so far.
struct Reply {
    std::string bytes;  // to send back, possibly empty
    std::string note;   // a line for the user when something worth telling happened
};

// One conversation with whoever reads the scale: it starts afresh with each new peer.
class Protocol {
public:
    virtual ~Protocol() = default;
    // The bytes a continuous model sends on each tick; empty for request/answer models.
    virtual std::string Tick(const ScaleState& state) = 0;
    // Takes bytes as they arrive (a request may be split over several calls) and returns
    // the answer. May change the state (a price frame sets the unit price).
    virtual Reply Receive(std::string_view bytes, ScaleState& state) = 0;
};

// How the simulator plays one frame format.
struct SimFormat {
    const FrameFormat* format;
    int maxDecimals;
    // Largest weight magnitude, in counts, that fits the frame at `decimals`.
    int64_t (*maxCounts)(int decimals);
    std::unique_ptr<Protocol> (*makeProtocol)();
};

// The QMT indicators asked for readings and the QMR / QMV indicators (qmt_request_scales.cpp).
std::unique_ptr<Protocol> MakeQmtDemandResponder();
std::unique_ptr<Protocol> MakeQmtCountingResponder();
std::unique_ptr<Protocol> MakeQmrRepeater();
int64_t QmtDemandMaxCounts(int decimals);
int64_t QmtCountingMaxCounts(int decimals);
int64_t QmrFrameMaxCounts(int decimals);

// A model the simulator plays: its catalogue row joined with the row of its format.
struct SimModel {
    int32_t model;
    std::string description;  // catalogue name, frame format and line settings
    bool continuous;          // sends frames by itself on every tick
    int maxDecimals;
    int64_t (*maxCounts)(int decimals);
    std::unique_ptr<Protocol> (*makeProtocol)();
};

// The row of `model`, or null when the simulator does not play it.
const SimModel* FindSimModel(int32_t model);
std::span<const SimModel> SimModels();

}  // namespace dalvex::sim
