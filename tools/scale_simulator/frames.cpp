#include "scale_simulator/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decoders/alfa3101c.h"
#include "decoders/alfa3102c.h"
#include "decoders/flexar_lr22.h"
#include "decoders/hw.h"
#include "decoders/iqplus810.h"
#include "decoders/micheletti.h"
#include "decoders/model_catalog.h"
#include "decoders/qmr.h"
#include "decoders/qmt_contadora.h"
#include "decoders/qmt_continuous.h"
#include "decoders/qmt_demand.h"
#include "decoders/sr2000.h"

namespace dalvex::sim {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCr = 0x0D;

int64_t PowerOfTen(int exponent) {
    int64_t value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Continuous frame of the QMT family (models 0, 2, 3).

constexpr int64_t kQmtFieldMax = 999999;  // six digits, no separator in the field

int64_t QmtMaxCounts(int /*decimals*/) { return kQmtFieldMax; }

std::string QmtField(int64_t counts) {
    char text[24];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(counts));
    return text;
}

class QmtContinuous final : public Protocol {
public:
    std::string Tick(const ScaleState& state) override { return QmtContinuousFrame(state); }
    // The indicator is never asked anything: whatever arrives is ignored.
    Reply Receive(std::string_view, ScaleState&) override { return {}; }
};

// ---------------------------------------------------------------------------------------------
// Price-computing scale (model 9): answers ENQ, takes price frames STX + 6 digits + ETX.

constexpr int kHwWeightChars = 5;
constexpr int kHwMaxDecimals = 3;  // "9.999": one integer digit is the least that fits
constexpr int64_t kHwPriceMax = 999999;
constexpr std::size_t kPriceFrameLength = 8;

int64_t HwMaxCounts(int decimals) {
    // Five characters, one of them the '.' when there are decimals.
    return PowerOfTen(decimals > 0 ? kHwWeightChars - 1 : kHwWeightChars) - 1;
}

std::string HwWeightField(int64_t magnitude, int decimals) {
    char text[48];
    if (decimals == 0) {
        std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(magnitude));
    } else {
        const int64_t scale = PowerOfTen(decimals);
        std::snprintf(text, sizeof text, "%0*lld.%0*lld", kHwWeightChars - 1 - decimals,
                      static_cast<long long>(magnitude / scale), decimals,
                      static_cast<long long>(magnitude % scale));
    }
    return text;
}

std::string SixDigits(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%06lld",
                  static_cast<long long>(std::clamp<int64_t>(value, 0, kHwPriceMax)));
    return text;
}

class HwResponder final : public Protocol {
public:
    std::string Tick(const ScaleState&) override { return {}; }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        std::size_t at = 0;
        while (at < pending_.size()) {
            const char c = pending_[at];
            if (c == kEnq) {
                reply.bytes += HwAnswer(state);
                ++at;
                continue;
            }
            if (c != kStx) {  // noise between requests
                ++at;
                continue;
            }
            const std::size_t have = std::min(pending_.size() - at, kPriceFrameLength);
            const auto digitAt = [&](std::size_t i) {
                return pending_[at + i] >= '0' && pending_[at + i] <= '9';
            };
            // Resynchronise as soon as the bytes after STX cannot be a price frame, so that
            // an ENQ after a broken frame is still answered.
            bool broken = false;
            for (std::size_t i = 1; i < have && i < kPriceFrameLength - 1; ++i) {
                if (!digitAt(i)) broken = true;
            }
            if (have == kPriceFrameLength && pending_[at + kPriceFrameLength - 1] != kEtx) {
                broken = true;
            }
            if (broken) {
                ++at;
                continue;
            }
            if (have < kPriceFrameLength) break;  // wait for the rest of the frame
            const std::string digits = pending_.substr(at + 1, 6);
            at += kPriceFrameLength;
            TakePrice(digits, state, reply);
        }
        pending_.erase(0, at);
        return reply;
    }

private:
    static void TakePrice(const std::string& digits, ScaleState& state, Reply& reply) {
        const int64_t cents = std::strtoll(digits.c_str(), nullptr, 10);
        char price[32];
        std::snprintf(price, sizeof price, "%lld.%02lld", static_cast<long long>(cents / 100),
                      static_cast<long long>(cents % 100));
        switch (state.priceReply) {
            case PriceReply::kAck:
                state.unitPriceCents = cents;
                reply.bytes += kAck;
                reply.note += std::string("price ") + price + " per kg received: ACK\n";
                break;
            case PriceReply::kNak:
                reply.bytes += kNak;
                reply.note += std::string("price ") + price + " per kg refused: NAK\n";
                break;
            case PriceReply::kNone:
                reply.note += std::string("price ") + price + " per kg ignored: no answer\n";
                break;
        }
    }

    std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// Indicators of other makers: the IQPLUS 810, Flexar LR-22, Alfa 3102C and Alfa 3101C stream
// their frames; the SR2000 answers "{RW}" and the Micheletti indicators answer SOH.

// The largest magnitude, in counts, of a weight field of `Width` characters, one of them
// the '.' when there are decimals.
template <int Width>
int64_t FieldMaxCounts(int decimals) {
    return PowerOfTen(decimals > 0 ? Width - 1 : Width) - 1;
}

// A weight field of `width` characters: the magnitude with '.' before its decimals, padded
// on the left with `pad` (one digit stays before the '.').
std::string WeightField(int64_t magnitude, int decimals, int width, char pad = '0') {
    char text[48];
    if (decimals == 0) {
        std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(magnitude));
    } else {
        const int64_t scale = PowerOfTen(decimals);
        std::snprintf(text, sizeof text, "%0*lld.%0*lld", width - 1 - decimals,
                      static_cast<long long>(magnitude / scale), decimals,
                      static_cast<long long>(magnitude % scale));
    }
    std::string field = text;
    for (std::size_t i = 0;
         pad != '0' && i + 1 < field.size() && field[i] == '0' && field[i + 1] != '.'; ++i) {
        field[i] = pad;
    }
    return field;
}

// The state's weight as sign and magnitude in counts at `decimals`, at most `max`; `over`
// when the scale is set out of range or the weight is beyond `max`.
struct Shown {
    bool negative;
    int64_t counts;
    bool over;
};

Shown ShownWeight(const ScaleState& state, int decimals, int64_t max) {
    const int64_t counts = ToCounts(state.weight, decimals);
    const int64_t magnitude = counts < 0 ? -counts : counts;
    return {counts < 0, std::min(magnitude, max), state.overRange || magnitude > max};
}

// A tare in counts at `decimals`, at most `max`.
int64_t ShownTare(const ScaleState& state, int decimals, int64_t max) {
    return std::clamp<int64_t>(ToCounts(state.tare, decimals), 0, max);
}

std::string Digits(int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

template <std::string (*Frame)(const ScaleState&)>
class Streaming final : public Protocol {
public:
    std::string Tick(const ScaleState& state) override { return Frame(state); }
    // The indicator is never asked anything: whatever arrives is ignored.
    Reply Receive(std::string_view, ScaleState&) override { return {}; }
};

// Answers each `Request` among the bytes received with Answer(state); a request may come in
// pieces, and bytes that cannot be part of one are dropped.
template <const char* Request, std::string (*Answer)(const ScaleState&)>
class Answering final : public Protocol {
public:
    std::string Tick(const ScaleState&) override { return {}; }
    Reply Receive(std::string_view bytes, ScaleState& state) override {
        const std::string_view request(Request);
        pending_.append(bytes);
        Reply reply;
        for (std::size_t at; (at = pending_.find(request)) != std::string::npos;) {
            reply.bytes += Answer(state);
            pending_.erase(0, at + request.size());
        }
        if (pending_.size() >= request.size()) {
            pending_.erase(0, pending_.size() - (request.size() - 1));
        }
        return reply;
    }

private:
    std::string pending_;
};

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
inline constexpr char kSr2000Request[] = "{RW}";
inline constexpr char kMichelettiRequest[] = "\x01";
constexpr int kMichelettiDigits = 6;
constexpr int64_t kMichelettiMax = 999999;
constexpr int64_t kMichelettiNegativeMax = 99999;  // '-' and five digits
constexpr int kThousandths = 3;
constexpr int kMichelettiWholeMaxDecimals = 5;

int64_t AlfaMaxCounts(int /*decimals*/) { return kAlfaMaxCounts; }
int64_t MichelettiWholeMaxCounts(int /*decimals*/) { return kMichelettiMax; }
// Thousandths on the wire: at fewer decimals a count is worth more of them.
int64_t MichelettiThousandthsMaxCounts(int decimals) {
    return kMichelettiMax / PowerOfTen(kThousandths - std::clamp(decimals, 0, kThousandths));
}

// SOH, status (1 stable, 2 in motion, 3 out of range), the net (six digits, or '-' and
// five) and the tare (six digits), both in counts at `decimals`.
std::string MichelettiAnswer(const ScaleState& state, int decimals) {
    Shown weight = ShownWeight(state, decimals, kMichelettiMax);
    if (weight.negative && weight.counts > kMichelettiNegativeMax) {
        weight = {true, kMichelettiNegativeMax, true};
    }
    std::string answer(kMichelettiRequest);
    answer += static_cast<char>(weight.over ? 3 : state.motion ? 2 : 1);
    answer += weight.negative ? "-" + Digits(weight.counts, kMichelettiDigits - 1)
                              : Digits(weight.counts, kMichelettiDigits);
    answer += Digits(ShownTare(state, decimals, kMichelettiMax), kMichelettiDigits);
    return answer;
}

template <typename P>
std::unique_ptr<Protocol> Make() {
    return std::make_unique<P>();
}

constexpr int kQmtMaxDecimals = 5;  // decimal position codes 2 (none) to 7 (five)

const SimFormat kFormats[] = {
    {&kQmtContinuousFormat, kQmtMaxDecimals, QmtMaxCounts, Make<QmtContinuous>},
    {&kHwFormat, kHwMaxDecimals, HwMaxCounts, Make<HwResponder>},
    {&kIqPlus810Format, kIqPlusMaxDecimals, FieldMaxCounts<kIqPlusWeightChars>,
     Make<Streaming<IqPlus810Frame>>},
    {&kSr2000Format, kSr2000MaxDecimals, FieldMaxCounts<kSr2000ValueChars>,
     Make<Answering<kSr2000Request, Sr2000Answer>>},
    {&kMichelettiComercialFormat, kThousandths, MichelettiThousandthsMaxCounts,
     Make<Answering<kMichelettiRequest, MichelettiThousandthsAnswer>>},
    {&kMichelettiIndustrialFormat, kMichelettiWholeMaxDecimals, MichelettiWholeMaxCounts,
     Make<Answering<kMichelettiRequest, MichelettiWholeAnswer>>},
    {&kAlfa3102CFormat, kAlfa3102CMaxDecimals, AlfaMaxCounts, Make<Streaming<Alfa3102CFrame>>},
    {&kFlexarLR22Format, kFlexarMaxDecimals, FieldMaxCounts<kFlexarWeightChars>,
     Make<Streaming<FlexarLR22Frame>>},
    {&kAlfa3101CFormat, kAlfa3101CMaxDecimals, AlfaMaxCounts, Make<Streaming<Alfa3101CLine>>},
    {&kQmtDemandFormat, 4, QmtDemandMaxCounts, MakeQmtDemandResponder},
    {&kQmtContadoraFormat, 4, QmtCountingMaxCounts, MakeQmtCountingResponder},
    {&kQmrFormat, 4, QmrFrameMaxCounts, MakeQmrRepeater},
};

// "8N1", "7E2": data bits, parity, stop bits.
std::string FramingText(const SerialFraming& framing) {
    static constexpr char kParity[] = "NOEMS";
    std::string text = std::to_string(framing.dataBits);
    text += framing.parity < sizeof kParity - 1 ? kParity[framing.parity] : '?';
    text += framing.stopBits == kTwoStopBits ? "2" : "1";
    return text;
}

std::vector<SimModel> JoinCatalogue() {
    std::vector<SimModel> models;
    for (int32_t model = 0; model < kModelCount; ++model) {
        const ModelInfo* info = FindModel(model);
        for (const SimFormat& row : kFormats) {
            if (info->format != row.format) continue;
            const bool continuous = row.format->exchange == Exchange::kContinuous;
            models.push_back({model,
                              std::string(info->name) + " (" + row.format->name + ", " +
                                  (continuous ? "continuous" : "request/answer") + ", " +
                                  FramingText(row.format->framing) + ")",
                              continuous, row.maxDecimals, row.maxCounts, row.makeProtocol});
        }
    }
    return models;
}

const std::vector<SimModel>& Models() {
    static const std::vector<SimModel> models = JoinCatalogue();
    return models;
}

}  // namespace

int64_t ToCounts(double value, int decimals) {
    // A decimal text such as 2.345 is stored just below its value (234.4999... hundredths);
    // a nudge far below one count but far above that error rounds it as written.
    const double scaled = value * static_cast<double>(PowerOfTen(decimals));
    return static_cast<int64_t>(std::llround(scaled + std::copysign(1e-7, scaled)));
}

std::string QmtContinuousFrame(const ScaleState& state) {
    int64_t weight = ToCounts(state.weight, state.decimals);
    int64_t tare = ToCounts(state.tare, state.decimals);
    const bool negative = weight < 0;
    weight = negative ? -weight : weight;
    tare = std::max<int64_t>(tare, 0);
    bool over = state.overRange;
    if (weight > kQmtFieldMax || tare > kQmtFieldMax) {
        over = true;
        weight = std::min(weight, kQmtFieldMax);
        tare = std::min(tare, kQmtFieldMax);
    }
    // Status bytes are printable: 0x30 + decimal position code, and 0x20 + flags.
    const int code = 2 + std::clamp(state.decimals, 0, kQmtMaxDecimals);
    int flags = 0x20;
    if (negative) flags |= 0x02;
    if (over) flags |= 0x04;
    if (state.motion) flags |= 0x08;
    if (state.unit == Unit::kKilogram) flags |= 0x10;

    std::string frame;
    frame += kStx;
    frame += static_cast<char>(0x30 + code);
    frame += static_cast<char>(flags);
    frame += ' ';
    frame += QmtField(weight);
    frame += QmtField(tare);
    frame += kCr;
    return frame;
}

std::string HwAnswer(const ScaleState& state) {
    const int decimals = std::clamp(state.decimals, 0, kHwMaxDecimals);
    const int64_t counts = ToCounts(state.weight, decimals);
    const bool negative = counts < 0;
    int64_t magnitude = negative ? -counts : counts;
    bool over = state.overRange;
    if (magnitude > HwMaxCounts(decimals)) {
        over = true;
        magnitude = HwMaxCounts(decimals);
    }
    // Total in hundredths: weight (counts / 10^decimals) times the price in hundredths.
    const int64_t total = negative ? 0 : magnitude * state.unitPriceCents / PowerOfTen(decimals);

    char status = ' ';
    if (over) {
        status = 'S';
    } else if (state.motion) {
        status = 'I';
    } else if (negative) {
        status = '-';
    }

    std::string answer;
    answer += kStx;
    answer += status;
    answer += HwWeightField(magnitude, decimals);
    answer += ' ';
    answer += SixDigits(state.unitPriceCents);
    answer += ' ';
    answer += SixDigits(total);
    if (state.productCode < 0) {
        answer += kEtx;
    } else {
        char code[24];
        std::snprintf(code, sizeof code, "%04d", std::clamp(state.productCode, 0, 9999));
        answer += ' ';
        answer += code;
        answer += kEtx;
    }
    return answer;
}

std::string MichelettiThousandthsAnswer(const ScaleState& state) {
    return MichelettiAnswer(state, kThousandths);
}

std::string MichelettiWholeAnswer(const ScaleState& state) {
    return MichelettiAnswer(state, state.decimals);
}

std::string IqPlus810Frame(const ScaleState& state) {
    const Shown weight =
        ShownWeight(state, state.decimals, FieldMaxCounts<kIqPlusWeightChars>(state.decimals));
    std::string frame(1, kStx);
    frame += weight.negative ? '-' : ' ';
    frame += WeightField(weight.counts, state.decimals, kIqPlusWeightChars, ' ');
    frame += state.unit == Unit::kKilogram ? 'K' : 'L';
    frame += state.tare > 0 ? 'N' : 'G';
    frame += weight.over ? 'O' : state.motion ? 'M' : ' ';
    frame += kCr;
    return frame;
}

std::string Sr2000Answer(const ScaleState& state) {
    const Shown weight =
        ShownWeight(state, state.decimals, FieldMaxCounts<kSr2000ValueChars>(state.decimals));
    if (weight.over) return "[OL]";
    std::string value = WeightField(weight.counts, state.decimals, kSr2000ValueChars);
    // No leading zeros, but one digit before the '.'.
    const std::size_t first = value.find_first_not_of('0');
    const std::size_t keep =
        value.find('.') == std::string::npos ? value.size() - 1 : value.find('.') - 1;
    value.erase(0, std::min(first, keep));
    return std::string("[") + (state.motion ? "U" : "") + (weight.negative ? "-" : "") + value +
           "]";
}

std::string Alfa3102CFrame(const ScaleState& state) {
    const Shown weight = ShownWeight(state, state.decimals, kAlfaMaxCounts);
    int status = 0x20 | std::clamp(state.decimals, 0, kAlfa3102CMaxDecimals);
    if (weight.negative) status |= 0x08;
    if (state.motion) status |= 0x10;
    if (weight.over) status |= 0x40;
    std::string frame(1, kStx);
    frame += static_cast<char>(status);
    frame += ' ';
    frame += Digits(weight.counts, kAlfaDigits);
    frame += Digits(ShownTare(state, state.decimals, kAlfaMaxCounts), kAlfaDigits);
    frame += kEtx;
    return frame;
}

std::string FlexarLR22Frame(const ScaleState& state) {
    const Shown weight =
        ShownWeight(state, state.decimals, FieldMaxCounts<kFlexarWeightChars>(state.decimals));
    std::string frame(1, kStx);
    frame += weight.negative ? '-' : ' ';
    frame += WeightField(weight.counts, state.decimals, kFlexarWeightChars, ' ');
    frame += "  ";
    frame += weight.over ? 'O' : state.motion ? 'M' : ' ';
    frame += kCr;
    return frame;
}

std::string Alfa3101CLine(const ScaleState& state) {
    const Shown weight = ShownWeight(state, state.decimals, kAlfaMaxCounts);
    if (weight.over) return "SOBRECARGA          \r\n";
    const int64_t tare = ShownTare(state, state.decimals, kAlfaMaxCounts);
    std::string line = state.motion ? "**:" : tare > 0 ? "PL:" : "BR:";
    line += weight.negative ? '-' : ' ';
    line += Digits(weight.counts, kAlfaDigits);
    line += " kg  ";
    line += Digits(tare, kAlfaDigits);
    line += " \r\n";
    return line;
}

const SimModel* FindSimModel(int32_t model) {
    for (const SimModel& row : Models()) {
        if (row.model == model) return &row;
    }
    return nullptr;
}

std::span<const SimModel> SimModels() { return Models(); }

}  // namespace dalvex::sim
