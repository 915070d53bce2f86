// The 8217-style answer of POS scales to "W" (model "POS 8217 (W, resposta STX/CR)").
//
// The host sends 'W' alone; the scale answers
//
//   STX  weight  ['N']  CR         a weight: five digits and the point, "0WW.WW" in pounds or
//                                  "WW.WWW" in kilograms; 'N' for a net weight
//   STX  '?'  status  CR           no valid weight (in motion, negative, over capacity)
//
// Some scales send the weight with its unit ("0001.5kg"), or spaces after STX. The status
// byte has bit 6 set always: bit 0 in motion, 1 over capacity, 2 under zero, 3 outside the
// zero capture range, 4 centre of zero, 5 net (or always set, by scale). A CR after the 'W'
// would be a second, unknown request, answered with a further STX '?' status CR that the
// next call would read, so the request is 'W' alone.
//
// Reading: a weight gives 2: with 'N' the net only, else gross, net and a zero tare. '?' with
// over capacity or under zero gives 3; in motion 1 with the previous texts put back. The frame
// starts afresh at every STX and ends at the first CR after it; bytes outside a frame are
// noise. A frame the parse refuses (STX '?' CR, a status byte without bit 6, a value that does
// not render) makes a new attempt: 3 attempts of 1000 ms each.
//
// Decisions:
//  - '?' with none of bits 0 to 2 set (outside the zero capture range only) gives 0: the scale
//    withholds its weight for a reason the reading cannot name.
//  - Bit 5 is not used: sources disagree on it.
//  - The unit is the letters after the value when the scale sends them, else empty (the
//    position of the point tells pounds from kilograms only to a person).
//  - 3 attempts of 1000 ms; a 32-byte frame buffer.
//
// Zero: 'Z', answered STX '?' status CR. Acknowledged without the motion (bit 0) and
// outside-capture-range (bit 3) flags: the scale takes the zero on its next reading when the
// weight is stable and within its capture range; refused with either. Another frame arriving
// meanwhile (a late weight answer) is skipped. Bound: 1000 ms for the answer. Tare is not
// offered: it must be enabled in the scale, which then answers after some 150 ms or not at
// all, and sources disagree on whether it takes a CR.
//
// What a real scale may do that a simulator does not show: answer a command later than a
// reading would (tare takes about 150 ms), keep the parity bit (cleared here), send the
// weight without the leading '0' (read alike).
#include <optional>

#include "decoders/formats.h"
#include "decoders/pos_answers.h"
#include "decoders/pos_exchange.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr PosExchange kPos8217Exchange{
    .request = "W",
    .start = kStx,
    .end = kCr,
    .startRestarts = true,
    .frameSize = 32,
    .attempts = 3,
    .limitMs = 1000,
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

int Pos8217Status(char status) {
    if ((status & 0x40) == 0) return kReadRejected;
    if ((status & 0x06) != 0) return kReadOutOfRange;
    if ((status & 0x01) != 0) return kMotionWithoutWeight;
    return kReadNothing;
}

int ParsePos8217(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                 char* unit) {
    if (length < 3 || frame[0] != kStx || frame[length - 1] != kCr) return kReadRejected;
    std::string_view v(frame + 1, length - 2);
    if (v[0] == '?') return v.size() == 2 ? Pos8217Status(v[1]) : kReadRejected;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    WeightKind kind = WeightKind::kGross;
    if (!v.empty() && v.back() == 'N') {
        kind = WeightKind::kNet;
        v.remove_suffix(1);
    }
    std::size_t letters = v.size();
    while (letters > 0 && IsLetter(v[letters - 1])) --letters;
    const std::string_view token = v.substr(letters);
    if (!RenderWeightText(v.substr(0, letters), net)) return kReadRejected;
    AssignWeight(kind, net, nullptr, gross, tare, net);
    if (unit != nullptr) RenderUnitText(token, unit);
    return kReadStable;
}

namespace {

std::optional<CommandOutcome> JudgePos8217Zero(std::string_view frame) {
    if (frame.size() != 4 || frame[1] != '?' || (frame[2] & 0x40) == 0) return std::nullopt;
    return (frame[2] & 0x09) != 0 ? CommandOutcome::kRefused : CommandOutcome::kAcknowledged;
}

CommandOutcome SendPos8217Command(Channel& channel, ScaleCommand command) {
    if (command != ScaleCommand::kZero) return CommandOutcome::kRefused;
    return SendPosCommand(channel, kPos8217Exchange, "Z", JudgePos8217Zero);
}

}  // namespace

int ReadPos8217(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
                char* unit) {
    return ReadPosAnswer(channel, kPos8217Exchange, ParsePos8217, gross, tare, net, unit);
}

namespace {

int ParsePos8217Frame(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                      char* unit) {
    return AsReading(ParsePos8217(frame, length, gross, tare, net, unit));
}

constexpr std::string_view kPos8217Samples[] = {
    "\x02"
    "012.34\r",
    "\x02"
    "01.234N\r",
    "\x02 1.234\r",
    "\x02?A\r",
    "\x02?B\r",
    "\x02?D\r",
    "\x02?a\r",
    "\x02"
    "0001.5kg\r",
};

}  // namespace

constexpr FrameFormat kPos8217Format{
    .name = "POS 8217",
    .framing = k7E1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadPos8217, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParsePos8217Frame, 3, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kUnit>(),
    .samples = kPos8217Samples,
    .commands = DALVEX_COMMAND_ZERO,
    .sendCommand = SendPos8217Command,
};

}  // namespace dalvex
