// The price-computing scale (model 9): it answers ENQ with weight, unit price and total, and
// takes price frames STX + six digits + ETX, which it acknowledges as set.
#include <algorithm>
#include <cstdlib>

#include "decoders/hw.h"
#include "decoders/reading_texts.h"
#include "scale_simulator/frames.h"

namespace dalvex::sim {
namespace {

constexpr char kNak = 0x15;
constexpr int kWeightChars = 5;
constexpr int kMaxDecimals = 3;  // "9.999": one integer digit is the least that fits
constexpr int64_t kPriceMax = 999999;
constexpr int kPriceDigits = 6;
constexpr int kCodeDigits = 4;
constexpr int kCodeMax = 9999;
constexpr std::size_t kPriceFrameLength = 2 + kPriceDigits;

// Answers ENQ and takes price frames, in any order and in pieces. This exchange is the
// scale's own: a price frame is not a request the answering conversation could match.
class PriceScale final : public Protocol {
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
            const std::string digits = pending_.substr(at + 1, kPriceDigits);
            at += kPriceFrameLength;
            TakePrice(digits, state, reply);
        }
        pending_.erase(0, at);
        return reply;
    }

  private:
    static void TakePrice(const std::string& digits, ScaleState& state, Reply& reply) {
        const int64_t cents = std::strtoll(digits.c_str(), nullptr, 10);
        const std::string price =
            "price " + std::to_string(cents / 100) + "." + ZeroPadded(cents % 100, 2) + " per kg ";
        switch (state.priceReply) {
            case PriceReply::kAck:
                state.unitPriceCents = cents;
                reply.bytes += kAck;
                reply.note += price + "received: ACK\n";
                break;
            case PriceReply::kNak:
                reply.bytes += kNak;
                reply.note += price + "refused: NAK\n";
                break;
            case PriceReply::kNone:
                reply.note += price + "ignored: no answer\n";
                break;
        }
    }

    std::string pending_;
};

std::unique_ptr<Protocol> MakePriceScale() { return std::make_unique<PriceScale>(); }

}  // namespace

std::string HwAnswer(const ScaleState& state) {
    const int decimals = std::clamp(state.decimals, 0, kMaxDecimals);
    const Weighed w = Weigh(state, decimals, FieldMaxCounts(kWeightChars, decimals));
    // Total in hundredths: weight (counts / 10^decimals) times the price in hundredths.
    const int64_t total =
        w.negative ? 0 : w.magnitude * state.unitPriceCents / PowerOfTen(decimals);

    const char status = StatusMark(w.over, state.motion, w.negative ? '-' : ' ');

    std::string answer;
    answer += kStx;
    answer += status;
    answer += WeightField(w.magnitude, decimals, kWeightChars);
    answer += ' ';
    answer += ZeroPadded(std::clamp<int64_t>(state.unitPriceCents, 0, kPriceMax), kPriceDigits);
    answer += ' ';
    answer += ZeroPadded(std::clamp<int64_t>(total, 0, kPriceMax), kPriceDigits);
    if (state.productCode >= 0) {
        answer += ' ';
        answer += ZeroPadded(std::clamp(state.productCode, 0, kCodeMax), kCodeDigits);
    }
    answer += kEtx;
    return answer;
}

std::span<const SimFormat> PriceScaleFormats() {
    static const SimFormat kRows[] = {
        {&kHwFormat,
         kMaxDecimals,
         FieldMax<kWeightChars>,
         HwAnswer,
         {},
         kWeighingFeatures | kPrice,
         MakePriceScale},
    };
    return kRows;
}

}  // namespace dalvex::sim
