// The request/answer scales of the Tordesa family and the TAVRO P, and the QMC printer:
// their frames and how each answers what it receives.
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

constexpr int kNetTareMaxDecimals = 4;
constexpr int kQmcMaxDecimals = 5;
constexpr int kFieldChars = 6;
constexpr int kAverageChars = 7;
constexpr int64_t kMaxPieces = 99999;

// Weight and tare in counts, clamped to what six characters carry; `over` is set when
// either did not fit.
struct Counts {
    int64_t net = 0;  // magnitude
    bool negative = false;
    int64_t tare = 0;
    bool over = false;
    int decimals = 0;
};

// Takes the frame's own limit function, so values are clamped at the decimals they are sent with.
// With NetTareMaxCounts and 2 decimals the limit is 99999: a weight of 1234.56 is 123456 counts,
// so it is held at 99999 and sets `over`. A negative tare becomes 0 without setting `over`.
Counts CountsOf(const ScaleState& state, int maxDecimals, int64_t (*maxCounts)(int)) {
    Counts c;
    c.decimals = std::clamp(state.decimals, 0, maxDecimals);
    const int64_t max = maxCounts(c.decimals);
    const int64_t net = ToCounts(state.weight, c.decimals);
    c.negative = net < 0;
    c.net = std::min<int64_t>(std::llabs(net), max);
    c.tare = std::clamp<int64_t>(ToCounts(state.tare, c.decimals), 0, max);
    c.over = state.overRange || std::llabs(net) > max || ToCounts(state.tare, c.decimals) > max;
    return c;
}

std::string WithComma(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Answers `answer(state)` to every occurrence of `request` in the bytes received; bytes
// around requests are noise. A request split over two arrivals is kept until complete.
class Responder final : public Protocol {
  public:
    Responder(std::string request, std::string (*answer)(const ScaleState&))
        : request_(std::move(request)), answer_(answer) {}

    std::string Tick(const ScaleState&) override { return {}; }

    // Adds one answer per request found, built from the state at that moment. The request must not
    // be empty: find would then return 0 forever, and size() - 1 below would wrap.
    Reply Receive(std::string_view bytes, ScaleState& state) override {
        pending_.append(bytes);
        Reply reply;
        for (std::size_t at; (at = pending_.find(request_)) != std::string::npos;) {
            pending_.erase(0, at + request_.size());
            reply.bytes += answer_(state);
        }
        // Keep only what may be the start of the next request.
        const std::size_t keep = std::min(pending_.size(), request_.size() - 1);
        // One byte less than a request can never be complete, so a longer tail is not needed; a
        // one-byte request keeps nothing. The loop then drops leading bytes until the rest matches
        // the beginning of the request: with ENQ ETX, a trailing ENQ stays and another byte goes.
        pending_.erase(0, pending_.size() - keep);
        while (!pending_.empty() && request_.compare(0, pending_.size(), pending_) != 0) {
            pending_.erase(0, 1);
        }
        return reply;
    }

  private:
    std::string request_;
    std::string (*answer_)(const ScaleState&);
    std::string pending_;
};

class QmcPrinter final : public Protocol {
  public:
    std::string Tick(const ScaleState& state) override { return QmcLine(state); }
    // The indicator only prints: whatever arrives is ignored.
    Reply Receive(std::string_view, ScaleState&) override { return {}; }
};

}  // namespace

int64_t NetTareMaxCounts(int decimals) {
    // The separator takes one of the six characters: at 2 decimals 99999 counts is 999.99, while 0
    // decimals leaves room for 999999.
    return PowerOfTen(decimals > 0 ? kFieldChars - 1 : kFieldChars) - 1;
}

int64_t QmcMaxCounts(int decimals) {
    // Eight characters: the sign, and the separator when there are decimals.
    return PowerOfTen(decimals > 0 ? 6 : 7) - 1;
}

std::string NetTareAnswer(const ScaleState& state) {
    const Counts c = CountsOf(state, kNetTareMaxDecimals, NetTareMaxCounts);
    char status = ' ';
    // One character carries one condition, so the order is a priority: out of range hides motion,
    // and motion hides the minus sign. The weight field holds the magnitude in all cases.
    if (c.over) {
        status = 'S';
    } else if (state.motion) {
        status = 'I';
    } else if (c.negative) {
        status = '-';
    }
    std::string answer;
    answer += kStx;
    answer += status;
    answer += WeightField(c.net, c.decimals, kFieldChars);
    // A zero tare is left out together with its space, so the answer has two possible lengths.
    if (c.tare > 0) {
        answer += ' ';
        answer += WeightField(c.tare, c.decimals, kFieldChars);
    }
    answer += kEtx;
    return answer;
}

std::string QmcLine(const ScaleState& state) {
    char text[64];
    // A count above zero replaces the weights; both 0 and the -1 that means off print the weight
    // line.
    if (state.pieceCount > 0) {
        std::snprintf(text, sizeof text, "QTDE %08lld PCS\r\n",
                      static_cast<long long>(std::clamp<int64_t>(state.pieceCount, 0, kMaxPieces)));
        return text;
    }
    const int decimals = std::clamp(state.decimals, 0, kQmcMaxDecimals);
    // Clamping before formatting holds a column to eight characters: at 2 decimals the limit is
    // 9999.99, which prints as 09999,99 or -9999,99.
    const double largest =
        static_cast<double>(QmcMaxCounts(decimals)) / static_cast<double>(PowerOfTen(decimals));
    const auto column = [&](double value) {
        char field[32];
        std::snprintf(field, sizeof field, "%08.*f", decimals,
                      std::clamp(value, -largest, largest));
        return WithComma(field);
    };
    // The state holds the net weight, so the gross is rebuilt here; it is clamped separately and
    // may stop at the limit while net and tare do not.
    const double gross = state.weight + state.tare;
    return "PESO " + column(gross) + " TARA " + column(state.tare) + " LIQ. " +
           column(state.weight) + " " + (state.unit == Unit::kKilogram ? "kg" : "lb") + "\r\n";
}

std::string ZqAnswer(const ScaleState& state) {
    const Counts c = CountsOf(state, kNetTareMaxDecimals, NetTareMaxCounts);
    char count[16];
    std::snprintf(count, sizeof count, "%05lld",
                  static_cast<long long>(std::clamp<int64_t>(state.pieceCount, 0, kMaxPieces)));
    // The letter overwrites the first of the five digits, so the frame keeps its length: 00012 in
    // motion becomes I0012.
    if (c.over) {
        count[0] = 'S';
    } else if (state.motion) {
        count[0] = 'I';
    }

    // The average piece weight in seven characters, with as many decimals as fit.
    double average = state.pieceCount > 0
                         ? std::fabs(state.weight) / static_cast<double>(state.pieceCount)
                         : 0.0;
    average = std::min(average, 9999999.0);
    // `whole` counts the digits before the separator; what remains of the seven characters, less
    // the separator, goes to decimals. 0.5 gives 0.50000 and 123.456 gives three decimals. The cap
    // above ensures that seven digits are enough.
    int whole = 1;
    while (whole < kAverageChars && average >= static_cast<double>(PowerOfTen(whole))) ++whole;
    const int averageDecimals = std::max(0, kAverageChars - 1 - whole);
    char averageText[32];
    std::snprintf(averageText, sizeof averageText, "%0*.*f", kAverageChars, averageDecimals,
                  average);

    char code[16];
    std::snprintf(code, sizeof code, "%06d", std::max(state.productCode, 0));

    std::string answer;
    answer += kStx;
    answer += count;
    answer += ' ';
    answer += c.negative ? '-' : ' ';
    answer += WithComma(WeightField(c.net, c.decimals, kFieldChars)) + ' ';
    answer += WithComma(WeightField(c.tare, c.decimals, kFieldChars)) + ' ';
    // Rounding can add a digit: 9.999999 is formatted as 10.00000, eight characters, and the cut
    // makes it 10.0000.
    answer += WithComma(std::string(averageText).substr(0, kAverageChars)) + ' ';
    answer += state.manufactureDate + ' ' + state.expiryDate + ' ' + code;
    answer += kEtx;
    return answer;
}

std::unique_ptr<Protocol> MakeTavroPResponder() {
    return std::make_unique<Responder>(std::string(1, kEnq), NetTareAnswer);
}

std::unique_ptr<Protocol> MakeKvResponder() {
    // Braces build a string of these two characters; parentheses would take the first one as a
    // repeat count.
    return std::make_unique<Responder>(std::string{kEnq, kEtx}, NetTareAnswer);
}

std::unique_ptr<Protocol> MakeQmcPrinter() { return std::make_unique<QmcPrinter>(); }

std::unique_ptr<Protocol> MakeZqResponder() {
    return std::make_unique<Responder>(std::string{kEnq, '\xFF'}, ZqAnswer);
}

}  // namespace dalvex::sim
