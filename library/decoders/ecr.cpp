// The ECR interface of price-computing POS scales: the cash register sends ENQ, the scale
// answers ACK when it is ready (NAK when not), the register sends DC1 and the scale sends its
// weight block, 15 bytes from SOH:
//
//   0  SOH         1  STX
//   2  state       'S' stable, 'U' in motion
//   3  sign        ' ' zero or positive, '-' negative, 'F' overload
//   4-9 weight     six characters with the point, e.g. "01.234"; "FFFFFF" on overload
//   10-11 unit     "kg" or "lb" (some scales write "KG", "Kg", "LB")
//   12 check       the exclusive-or of bytes 2 to 11
//   13 ETX         14 EOT
//
// The check byte of an overload block is a control byte (0x19 for "kg"), so the block is
// taken by its length from SOH STX, never by searching for its ETX. The block says nothing
// of gross or tare: the weight is the net, gross and tare stay empty. DC2 (total price,
// weight and unit price) is not asked for: no model reads prices this way.
//
// Bytes are read one at a time, so that an answer is taken as soon as its last byte is in.
// Bytes that have arrived before a call's ENQ are dropped (a block a scale repeated, a late
// answer to an earlier attempt), as are bytes other than ACK and NAK while waiting for the
// scale to be ready and bytes before SOH STX while waiting for the block; an SOH that STX does
// not follow is noise.
//
// Decisions, where no description of the interface gives a number: three attempts a call;
// 500 ms for the ACK or NAK to ENQ and 1000 ms for the whole block after DC1, on the
// decoders' millisecond clock (a read under way is completed first). A NAK, a block that
// stops short or a broken block (check, frame bytes, state, weight) starts a new attempt
// with ENQ; DC1 is only ever sent after an ACK. A silent scale costs about 0.6 s + 1.2 s per
// attempt on a serial line (reads of one byte wait 301 ms), 5.4 s per call. The six weight
// bytes must be digits, the point or spaces: a sign among them is a broken block.
//
// What a real scale may do that a simulator does not show: answer ENQ with NAK for as long
// as a price is being keyed in or a label printed (every call then ends with 0 until the
// scale is ready); take more than 500 ms to answer after a weighing settles; put the point
// elsewhere for other capacities or for pounds (the decoder takes it where it stands).
#include "decoders/ecr.h"

#include <cstring>
#include <string_view>

#include "acquisition/channel.h"
#include "decoders/decoder_clock.h"
#include "decoders/frame_format.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr char kDc1 = 0x11;
constexpr char kNak = 0x15;

constexpr std::size_t kStateOffset = 2;
constexpr std::size_t kSignOffset = 3;
constexpr std::size_t kWeightOffset = 4;
constexpr std::size_t kWeightLength = 6;
constexpr std::size_t kUnitOffset = 10;
constexpr std::size_t kCheckOffset = 12;
constexpr std::size_t kEtxOffset = 13;
constexpr std::size_t kEotOffset = 14;

constexpr int kAttempts = 3;
constexpr Milliseconds kReadyLimitMs = 500;
constexpr Milliseconds kBlockLimitMs = 1000;

// How one step of an attempt ended.
enum class Step : uint8_t { kDone, kAgain, kLinkFailed };

bool IsWeightByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ' '; }

// Drops the bytes that have arrived before a request (bounded: a line that never falls quiet
// cannot hold the call here).
void DropArrived(Channel& channel) {
    char scrap[64];
    for (int i = 0; i < 16; ++i) {
        uint32_t got = 0;
        if (!channel.ReadArrived(scrap, sizeof scrap, got) || got == 0) return;
    }
}

// Waits for the answer to ENQ: kDone on ACK, kAgain on NAK or when 500 ms have passed.
Step AwaitReady(Channel& channel) {
    const Milliseconds sent = Clock().NowMs();
    for (;;) {
        char byte = 0;
        uint32_t got = 0;
        if (!channel.Read(&byte, 1, got)) return Step::kLinkFailed;
        if (got == 1 && byte == kAck) return Step::kDone;
        if (got == 1 && byte == kNak) return Step::kAgain;
        if (Clock().NowMs() - sent >= kReadyLimitMs) return Step::kAgain;
    }
}

// Collects the weight block after DC1: kDone with its 15 bytes, kAgain on a NAK before it
// or when 1000 ms have passed without a whole block.
Step AwaitBlock(Channel& channel, char (&block)[kEcrBlockLength]) {
    const Milliseconds sent = Clock().NowMs();
    std::size_t have = 0;
    for (;;) {
        char byte = 0;
        uint32_t got = 0;
        if (!channel.Read(&byte, 1, got)) return Step::kLinkFailed;
        if (got == 1) {
            if (have == 1 && byte != kStx) have = 0;  // SOH without STX: noise
            if (have >= 1) {
                block[have++] = byte;
                if (have == kEcrBlockLength) return Step::kDone;
            } else if (byte == kSoh) {
                block[have++] = byte;
            } else if (byte == kNak) {
                return Step::kAgain;
            }
        }
        if (Clock().NowMs() - sent >= kBlockLimitMs) return Step::kAgain;
    }
}

}  // namespace

int ParseEcrFrame(const char* block, char* gross, char* tare, char* net, char* unit) {
    if (block[0] != kSoh || block[1] != kStx || block[kEtxOffset] != kEtx ||
        block[kEotOffset] != kEot) {
        return kReadRejected;
    }
    const std::string_view checked(block + kStateOffset, kCheckOffset - kStateOffset);
    if (XorCheck(checked) != static_cast<uint8_t>(block[kCheckOffset])) return kReadRejected;

    const char state = block[kStateOffset];
    if (state != 'S' && state != 'U') return kReadRejected;
    const int result = state == 'S' ? kReadStable : kReadInMotion;

    const char sign = block[kSignOffset];
    const std::string_view weight(block + kWeightOffset, kWeightLength);
    if (sign == 'F' || weight == "FFFFFF") return kReadOutOfRange;
    if (sign != ' ' && sign != '-') return kReadRejected;
    char field[1 + kWeightLength];
    field[0] = sign;
    for (std::size_t i = 0; i < kWeightLength; ++i) {
        if (!IsWeightByte(weight[i])) return kReadRejected;
        field[1 + i] = weight[i];
    }
    char text[kWeightTextSize] = {};
    if (!RenderWeightText({field, sizeof field}, text)) return kReadRejected;

    AssignWeight(WeightKind::kUnknown, text, nullptr, gross, tare, net);
    if (unit != nullptr) RenderUnitText({block + kUnitOffset, 2}, unit);
    return result;
}

namespace {

// One reading: ENQ, then DC1 once the scale is ready, then its block; up to three attempts.
int ReadEcr(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net, char* unit) {
    const CallerTexts texts{{TextRole::kGross, gross},
                            {TextRole::kTare, tare},
                            {TextRole::kNet, net},
                            {TextRole::kUnit, unit}};
    texts.Clear();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        DropArrived(channel);
        if (!channel.Write(&kEnq, 1)) return kReadNothing;
        Step step = AwaitReady(channel);
        if (step == Step::kLinkFailed) return kReadNothing;
        if (step == Step::kAgain) continue;

        if (!channel.Write(&kDc1, 1)) return kReadNothing;
        char block[kEcrBlockLength];
        step = AwaitBlock(channel, block);
        if (step == Step::kLinkFailed) return kReadNothing;
        if (step == Step::kAgain) continue;

        const int result = ParseEcrFrame(block, gross, tare, net, unit);
        if (result != kReadRejected) return result;
    }
    return kReadNothing;
}

// The parse over received bytes: the block at the first SOH STX, as the read takes it after
// the scale's ACK; 0 when no whole block is there.
int ParseEcrAnswer(const char* bytes, std::size_t length, char* gross, char* tare, char* net,
                   char* unit) {
    ClearText(gross, kWeightTextSize);
    ClearText(tare, kWeightTextSize);
    ClearText(net, kWeightTextSize);
    ClearText(unit, kUnitTextSize);
    for (std::size_t at = 0; at + 1 < length; ++at) {
        if (bytes[at] != kSoh || bytes[at + 1] != kStx) continue;
        if (length - at < kEcrBlockLength) return kReadNothing;
        return ParseEcrFrame(bytes + at, gross, tare, net, unit);
    }
    return kReadNothing;
}

// The scale's side of one exchange: the ACK to ENQ, then its answer to DC1 (stable, in
// motion, negative, overload, pounds, zero, the unit in capitals, noise before the block).
using namespace std::string_view_literals;
constexpr std::string_view kEcrSamples[] = {
    "\x06\x01\x02S 01.234kge\x03\x04"sv, "\x06\x01\x02U 01.234kgc\x03\x04"sv,
    "\x06\x01\x02S-00.150kgh\x03\x04"sv, "\x06\x01\x02SFFFFFFFkg\x19\x03\x04"sv,
    "\x06\x01\x02S 02.500lbd\x03\x04"sv, "\x06\x01\x02S 00.000kga\x03\x04"sv,
    "\x06\x01\x02S 01.234KGe\x03\x04"sv, "\x06\xFF\x00\x01\x02S 01.234kge\x03\x04"sv,
};

}  // namespace

constexpr FrameFormat kEcrFormat{
    .name = "ECR",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadEcr, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseEcrAnswer, kEcrBlockLength, TextRole::kGross, TextRole::kTare,
                         TextRole::kNet, TextRole::kUnit>(),
    .samples = kEcrSamples,
};

}  // namespace dalvex
