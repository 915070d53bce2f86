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
