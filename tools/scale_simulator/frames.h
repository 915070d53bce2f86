// What a simulated scale says on the wire: its state, the frames each model sends, and how
// each model answers the bytes it receives.
//
// The simulator plays frame formats of the library's catalogue: one row per format (the
// function that writes its frame, the request it answers, the range of values the frame
// carries). The rows stand beside their encoders, one file per frame family
// (*_frames.cpp); frames.cpp joins them with the catalogue. The models it plays, their
// names, line settings and whether they send by themselves come from the catalogue: every
// model whose format has a row here. Adding a frame format is its encoder and one row in
// its family's file; a model of an existing format needs nothing here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/frame_format.h"
#include "scale_simulator/weight_fields.h"

namespace dalvex::sim {

enum class Unit { kKilogram, kPound };

// How a price-computing scale answers a price frame.
enum class PriceReply {
    kAck,   // ACK, and the price becomes the unit price
    kNak,   // NAK, price unchanged
    kNone,  // no answer, price unchanged
};

// How a balance answers zero and tare commands.
enum class CommandReply {
    kAck,     // done: the weight becomes the zero, or the tare
    kRefuse,  // not executable now
    kNone,    // no answer
};

// How a balance answers its weight request (the line faults apply besides).
enum class AnswerMode {
    kNormal,  // the weight
    kBusy,    // "not executable now"
    kError,   // "syntax error"
};

// A way a simulated scale goes wrong on purpose, for trying how its reader copes; each row
// says which it can show.
enum class LineFault {
    kNone,
    kNak,     // NAK to every request
    kCheck,   // a wrong check byte
    kNoise,   // bytes that are no frame before each frame
    kSplit,   // each frame in two pieces, the second a moment later
    kLate,    // the answer late, yet within the reader's wait
    kSilent,  // no answer at all, or nothing sent
    kCut,     // the answer cut short
    kRepeat,  // the answer sent twice
};
inline constexpr int kLineFaultCount = 9;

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
    // Balances: zero and tare commands, and the weight request.
    CommandReply commandReply = CommandReply::kAck;
    AnswerMode answer = AnswerMode::kNormal;
    // Counting scales: the number of pieces counted; -1 while the scale only weighs.
    int64_t pieceCount = -1;
    // The label dates, six digits in the order the indicator sends them.
    std::string manufactureDate = "010126";
    std::string expiryDate = "010726";
    LineFault fault = LineFault::kNone;
    // Which of its line forms a scale with several sends, 1 to the row's count.
    int form = 1;
};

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

// The answer of a TAVRO P scale to ENQ, also the answer of KV / Linha W indicators to ENQ
// ETX: STX, status ('I' motion, 'S' out of range, '-' negative, ' ' otherwise), the net in
// six characters ('.' before the decimals, digits only without decimals), then ETX, or with
// a tare a space, the tare in six characters and ETX. A weight too large is sent at its
// largest with status 'S'.
std::string NetTareAnswer(const ScaleState& state);

// The line a QMC indicator prints: a weighing line (gross at 5, tare at 19, net at 33, eight
// characters each with ',' before the decimals, the unit at 42) or, while the piece count is
// not 0, a piece-count line (the count at 5, "PCS" at 14); CR LF after either.
std::string QmcLine(const ScaleState& state);

// The answer of a ZQ counting indicator to ENQ 0xFF: STX, piece count (its first character
// 'I' in motion, 'S' out of range), net sign, net, tare, average piece weight (the weight
// over the count), manufacture date, expiry date and product code (0 when off), a separator
// after each field, and ETX.
std::string ZqAnswer(const ScaleState& state);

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

// The weight line of a balance of the standard command set: "S S", or "S D" in motion, the
// value right-aligned in 10 characters ('.' before the decimals, the sign before the
// digits), a space, the unit ("kg" or "lb"), CR LF; "S +" CR LF out of range.
std::string SicsWeightLine(const ScaleState& state);

// What a model answers to the bytes received so far.
struct Reply {
    std::string bytes;  // to send back, possibly empty
    std::string note;   // a line for the user when something worth telling happened
};

// One conversation with whoever reads the scale: it starts afresh with each new peer.
class Protocol {
  public:
    virtual ~Protocol() = default;
    // The bytes a continuous model sends on each tick; for a request/answer model, what it
    // held back for later that is now due (a late or split answer), most often nothing.
    virtual std::string Tick(const ScaleState& state) = 0;
    // Takes bytes as they arrive (a request may be split over several calls) and returns
    // the answer. May change the state (a price frame sets the unit price).
    virtual Reply Receive(std::string_view bytes, ScaleState& state) = 0;
};

// What a frame can carry besides a positive weight in kilograms.
enum Feature : uint32_t {
    kTare = 1u << 0,
    kMotion = 1u << 1,
    kOverRange = 1u << 2,
    kNegative = 1u << 3,
    kPounds = 1u << 4,
    kPieceCount = 1u << 5,
    // Shown in the state line: price per kilogram, product code and price replies; label
    // dates (and a product code).
    kPrice = 1u << 6,
    kDates = 1u << 7,
    // Takes zero and tare commands (shown and set: their reply); answers its weight request as
    // its answer mode says.
    kCommands = 1u << 8,
    kAnswerModes = 1u << 9,
};
inline constexpr uint32_t kWeighingFeatures = kTare | kMotion | kOverRange | kNegative | kPounds;

// Writes a model's frame (or answer) for the state. The encoders that tests call by name are
// declared above; the others are known only by their rows.
using Encoder = std::string (*)(const ScaleState& state);

// How the simulator plays one frame format.
struct SimFormat {
    const FrameFormat* format;
    int maxDecimals;
    // Largest weight magnitude, in counts, that fits the frame at `decimals`.
    int64_t (*maxCounts)(int decimals);
    Encoder encode;
    // The bytes the scale answers with its frame; empty: it sends its frame on every tick
    // and ignores what it receives.
    std::string_view request = {};
    // What the model's frame can carry besides a positive weight (Feature bits); the
    // commands for anything else are refused.
    uint32_t features = kWeighingFeatures;
    // A conversation the two above cannot say (the price frames of a price-computing
    // scale); null for the rest.
    std::unique_ptr<Protocol> (*ownProtocol)() = nullptr;
    // The LineFault bits (1 << fault) the conversation can show, and its count of line forms.
    uint32_t faults = 0;
    int forms = 1;
};

// The rows of each frame family, in the files of the families.
std::span<const SimFormat> QmtFamilyFormats();
std::span<const SimFormat> PriceScaleFormats();
std::span<const SimFormat> NetTareFamilyFormats();
std::span<const SimFormat> OtherMakerFormats();
std::span<const SimFormat> BareWeightFormats();
std::span<const SimFormat> PosScaleFormats();
std::span<const SimFormat> BalanceFormats();
std::span<const SimFormat> AsciiLineFormats();
std::span<const SimFormat> HidScaleFormats();

// The line of a header-comma indicator for the state (form 1 to 7), CR LF included, with the
// tare line before it while a tare is set: "ST,GS,+0001.234kg", "ST,GS, 123.45,kg",
// "ST,GS,     0.0,kg", "ST,+0001.234 kg", "ST,OK,+0001.234 kg", "ST,GS,1<lamp>,000013.5 kg",
// "01ST,GS,    12.5,kg"; US in motion, OL out of range (no weight), QT and the count in
// pieces while one is set.
std::string HeaderCommaLines(const ScaleState& state);

// The weight block a price-computing scale sends on DC1 (form 1: the unit in lower case, 2:
// in capitals): SOH STX, 'S' or 'U', ' ' or '-' (or 'F' and six 'F' out of range), six weight
// characters with '.', the unit, the exclusive-or of the state to the unit, ETX EOT.
std::string EcrBlock(const ScaleState& state);

// The conversation of a row: its own, or answering its request, or streaming its frame
// (protocols.cpp).
std::unique_ptr<Protocol> MakeProtocol(const SimFormat& row);

// A model the simulator plays: its catalogue row joined with the row of its format.
struct SimModel {
    int32_t model;
    std::string description;  // catalogue name, frame format and line settings
    bool continuous;          // sends frames by itself on every tick
    int maxDecimals;
    int64_t (*maxCounts)(int decimals);
    // The format's Feature bits; the commands for anything else are refused.
    uint32_t features = kWeighingFeatures;
    const SimFormat* row;

    // A new conversation with this model.
    std::unique_ptr<Protocol> MakeProtocol() const { return sim::MakeProtocol(*row); }
};

// The row of `model`, or null when the simulator does not play it.
const SimModel* FindSimModel(int32_t model);
std::span<const SimModel> SimModels();

}  // namespace dalvex::sim
