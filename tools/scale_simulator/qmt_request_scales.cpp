// The QMT indicators asked for readings (on demand, counting) and the QMR / QMV indicators
// that send theirs by themselves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEnq = 0x05;
constexpr char kCr = 0x0D;

// `magnitude` counts at `decimals` in `width` characters, zero-padded, with `mark` before
// the decimals.
std::string Digits(int64_t magnitude, int decimals, int width, char mark) {
    char text[64];
    if (decimals == 0) {
        std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(magnitude));
    } else {
        const int64_t scale = PowerOfTen(decimals);
        std::snprintf(text, sizeof text, "%0*lld%c%0*lld", width - 1 - decimals,
                      static_cast<long long>(magnitude / scale), mark, decimals,
                      static_cast<long long>(magnitude % scale));
    }
    return text;
}

// The largest magnitude `width` characters carry at `decimals` (one of them the mark).
int64_t Largest(int width, int decimals) {
    return PowerOfTen(decimals > 0 ? width - 1 : width) - 1;
}

int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

struct Values {
    int64_t net;
    int64_t tare;
    int64_t gross;
};

Values CountsOf(const ScaleState& state) {
    const int64_t net = ToCounts(state.weight, state.decimals);
    const int64_t tare = std::max<int64_t>(ToCounts(state.tare, state.decimals), 0);
    return {net, tare, net + tare};
}

// Answers each request `request` found among the bytes received with `answer`.
class Responder final : public Protocol {
public:
    Responder(std::string request, std::string (*answer)(const ScaleState&))
        : request_(std::move(request)), answer_(answer) {}

    std::string Tick(const ScaleState&) override { return {}; }

    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        for (std::size_t at; (at = pending_.find(request_)) != std::string::npos;) {
            pending_.erase(0, at + request_.size());
            reply.bytes += answer_(state);
        }
        // Keep what may be the start of a request split over two reads.
        if (pending_.size() >= request_.size()) {
            pending_.erase(0, pending_.size() - (request_.size() - 1));
        }
        return reply;
    }

private:
    std::string request_;
    std::string (*answer_)(const ScaleState&);
    std::string pending_;
};

// Sends its frame on every tick; what arrives is ignored.
class Repeater final : public Protocol {
public:
    explicit Repeater(std::string (*frame)(const ScaleState&)) : frame_(frame) {}
    std::string Tick(const ScaleState& state) override { return frame_(state); }
    Reply Receive(std::string_view, ScaleState&) override { return {}; }

private:
    std::string (*frame_)(const ScaleState&);
};

constexpr int kDemandField = 7;
constexpr int kCountingField = 8;
constexpr int kQmrField = 6;
constexpr int kAverageDecimals = 4;
constexpr int kQmrMaxPieces = 9999;

int64_t DemandMaxCounts(int decimals) { return Largest(kDemandField, decimals); }
// The sign takes one of the eight characters.
int64_t CountingMaxCounts(int decimals) { return Largest(kCountingField - 1, decimals); }
int64_t QmrMaxCounts(int decimals) { return Largest(kQmrField, decimals); }

// Eight characters: the sign ('-' or '0'), then seven.
std::string SignedField(int64_t counts, int decimals) {
    const std::string digits =
        Digits(std::min(Magnitude(counts), Largest(kCountingField - 1, decimals)), decimals,
               kCountingField - 1, '.');
    return (counts < 0 ? "-" : "0") + digits;
}

}  // namespace

std::string QmtDemandAnswer(const ScaleState& state) {
    const Values v = CountsOf(state);
    const int64_t max = DemandMaxCounts(state.decimals);
    const bool over = state.overRange || v.gross < 0 || v.gross > max || v.tare > max ||
                      Magnitude(v.net) > max;
    if (over) return std::string{kStx, 'S', kEtx};
    if (state.motion) return std::string{kStx, 'I', kEtx};
    std::string frame = std::string(1, kStx) + std::string(80, ' ') + kCr;
    frame.replace(39, kDemandField, Digits(v.gross, state.decimals, kDemandField, '.'));
    frame.replace(50, kDemandField, Digits(v.tare, state.decimals, kDemandField, '.'));
    frame.replace(67, kDemandField, Digits(Magnitude(v.net), state.decimals, kDemandField, '.'));
    return frame;
}

std::string QmtCountingAnswer(const ScaleState& state) {
    const Values v = CountsOf(state);
    const int64_t max = CountingMaxCounts(state.decimals);
    char status = ' ';
    if (state.overRange || Magnitude(v.gross) > max || v.tare > max || Magnitude(v.net) > max) {
        status = 'S';
    } else if (state.motion) {
        status = 'I';
    }
    // The average piece weight in ten-thousandths of the unit.
    int64_t average = 0;
    if (state.pieceCount > 0) {
        average = std::llround(std::fabs(state.weight) * static_cast<double>(PowerOfTen(
                                                             kAverageDecimals)) /
                               static_cast<double>(state.pieceCount));
    }
    // Five digits and a blank: the six-character field's last character is not part of
    // the count.
    char count[16];
    std::snprintf(count, sizeof count, "%05lld ",
                  static_cast<long long>(std::clamp<int64_t>(state.pieceCount, 0, 99999)));
    std::string frame;
    frame += kStx;
    frame += status;
    frame += SignedField(v.gross, state.decimals) + " kg";
    frame += SignedField(v.tare, state.decimals) + " kg      ";
    frame += SignedField(v.net, state.decimals) + " kg    ";
    frame += SignedField(average, kAverageDecimals) + " kg    ";
    frame += count;
    frame += kEtx;
    return frame;
}

std::string QmrFrame(const ScaleState& state) {
    const Values v = CountsOf(state);
    const int64_t max = QmrMaxCounts(state.decimals);
    const bool over = state.overRange || Magnitude(v.net) > max || v.tare > max;
    const bool counting = state.pieceCount >= 0;
    char status = counting ? 'C' : 'P';
    if (over) {
        status = 'S';
    } else if (state.motion) {
        status = 'I';
    }
    const auto six = [&](int64_t counts) {
        return Digits(std::min(Magnitude(counts), max), state.decimals, kQmrField, ',');
    };
    std::string frame;
    frame += kStx;
    frame += status;
    if (counting) {
        char count[16];
        std::snprintf(count, sizeof count, " %04lld",
                      static_cast<long long>(std::clamp<int64_t>(state.pieceCount, 0, kQmrMaxPieces)));
        frame += count;
    }
    frame += v.net < 0 ? '-' : ' ';
    frame += six(v.net);
    // The frame's length says what it carries: 10 net; 15 count and net; 17 net and tare;
    // 23 net, tare and code; 28 count, net, tare and code.
    const bool withCode = state.productCode >= 0 || (counting && v.tare > 0);
    if (withCode || (!counting && v.tare > 0)) {
        frame += ' ';
        frame += six(v.tare);
    }
    if (withCode) {
        char code[16];
        std::snprintf(code, sizeof code, " %05d", std::clamp(state.productCode, 0, 99999));
        frame += code;
    }
    frame += kEtx;
    return frame;
}

std::unique_ptr<Protocol> MakeQmtDemandResponder() {
    return std::make_unique<Responder>(std::string(1, kEnq), QmtDemandAnswer);
}

std::unique_ptr<Protocol> MakeQmtCountingResponder() {
    return std::make_unique<Responder>(std::string{kEnq, '\0'}, QmtCountingAnswer);
}

std::unique_ptr<Protocol> MakeQmrRepeater() { return std::make_unique<Repeater>(QmrFrame); }

int64_t QmtDemandMaxCounts(int decimals) { return DemandMaxCounts(decimals); }
int64_t QmtCountingMaxCounts(int decimals) { return CountingMaxCounts(decimals); }
int64_t QmrFrameMaxCounts(int decimals) { return QmrMaxCounts(decimals); }

}  // namespace dalvex::sim
