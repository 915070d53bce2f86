// The NCI answer of POS scales to "W" CR (model "NCI - POS (W, resposta LF/ETX)").
//
// The host sends 'W' CR; the scale answers
//
//   LF  weight line  CR  LF  ['S']  status bytes  CR  ETX      a weight
//   LF  ['S']  status bytes  CR  ETX                           status only
//
// The weight line is the displayed weight with its decimal point (leading zeros or spaces, a
// '-' where the display shows one, eight '^' / '_' / '-' out of range on some scales), then
// the unit letters (lb, kg, oz, g; either case). Widths differ between scales, so the lines are
// found by LF, CR and ETX, never by offset; only the last two lines count, so noise that began
// with an LF before the answer is skipped. Two or more status bytes follow (some scales put an
// 'S' before them), each 0x30..0x3F, or 0x70..0x7F when another byte follows:
//
//   bit   byte 1           byte 2                byte 3 (optional)
//   0     in motion        under capacity        range (bits 0-1)
//   1     at zero          over capacity
//   2     RAM error        ROM error             net weight (clear: gross)
//   3     EEPROM error     faulty calibration    initial zero error
//
// A scale that has no valid weight (negative, in motion, out of range, zero error) answers the
// status only; a request it does not know is answered LF '?' CR ETX.
//
// Reading: a device error (RAM, ROM, EEPROM, calibration, initial zero error) gives 0 at once;
// under or over capacity 3; a status-only answer in motion 1 with the previous texts put back;
// a weight 2, or 1 with the motion flag. The weight is the net; with byte 3 its kind is gross
// (net, gross and a zero tare) or net (net only); without byte 3 the kind is unknown (net
// only). '?', malformed status bytes and values that do not render make a new attempt: 3
// attempts of 1000 ms each, 'W' CR sent on each.
//
// Decisions:
//  - A status-only answer with no flag set is read as out of range (3): the one reason left
//    for a scale to withhold its weight is a weight below zero.
//  - The lb-oz form ("1lb 04.5oz") is not decoded (0): the scale can be set to a decimal
//    unit. Counting ("pcs") and percent answers are not weights either (0).
//  - 3 attempts of 1000 ms: the scale answers "within one weight meter cycle".
//  - The frame buffer holds 64 bytes; a longer run without ETX makes a new attempt.
//  - The 'H' request (ten times the resolution) is not offered: the reading's decimals come
//    from the displayed weight, and a finer one would not match the display.
//
// Zero: 'Z' CR, answered by the status only. Acknowledged when byte 1 says "at zero"; a scale
// in motion or outside its zero range ignores the command and answers its status without that
// flag, which is a refusal, as are '?' and a device error flag. A weight answer arriving
// meanwhile (a late answer to a weight request) is skipped. Bound: 1000 ms for the answer.
// Tare is not offered: few scales of this answer take one, and none says how to confirm it.
//
// What a real scale may do that a simulator does not show: a display-width weight line with
// out-of-range characters of its own, a fourth status byte of its own meaning (accepted,
// ignored beyond byte 3), an answer later than one second (taken by the next attempt, one
// reading old; the next call reads the right one), a line that keeps the parity bit (cleared
// here).
#include <cstring>
#include <optional>

#include "decoders/formats.h"
#include "decoders/pos_answers.h"
#include "decoders/pos_exchange.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr char kLf = 0x0A;

constexpr PosExchange kNciExchange{
    .request = "W\r",
    .start = kLf,
    .end = kEtx,
    .startRestarts = false,
    .frameSize = 64,
    .attempts = 3,
    .limitMs = 1000,
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when every non-space character of `text` is `c` and there are at least `least`.
bool OnlyOf(std::string_view text, char c, int least) {
    int count = 0;
    for (const char b : text) {
        if (b == ' ') continue;
        if (b != c) return false;
        ++count;
    }
    return count >= least;
}

// The reading of the weight line, into net and unit: 0, 3, or kReadStable when it rendered,
// kReadRejected when it did not.
int ReadWeightLine(std::string_view line, char* net, char* unit, std::string_view& token) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    bool letterSeen = false;
    for (const char c : line) {
        if (IsLetter(c)) letterSeen = true;
        if (letterSeen && IsDigit(c)) return kReadNothing;  // pounds and ounces
    }
    if (!line.empty() && line.back() == '%') return kReadNothing;
    std::size_t letters = line.size();
    while (letters > 0 && IsLetter(line[letters - 1])) --letters;
    token = line.substr(letters);
    const std::string_view value = line.substr(0, letters);
    if (token.size() == 3 && (token[0] | 0x20) == 'p' && (token[1] | 0x20) == 'c' &&
        (token[2] | 0x20) == 's') {
        return kReadNothing;
    }
    if (OnlyOf(value, '^', 1) || OnlyOf(value, '_', 1)) return kReadOutOfRange;
    if (OnlyOf(value, '-', 2)) return kReadNothing;  // zero-point error
    if (!RenderWeightText(value, net)) return kReadRejected;
    if (unit != nullptr) RenderUnitText(token, unit);
    return kReadStable;
}

}  // namespace

// `frame` holds the bytes from the first LF to the ETX.
int ParseNciPos(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                char* unit) {
    if (length < 2 || frame[length - 2] != kCr || frame[length - 1] != kEtx) return kReadRejected;
    const std::string_view body(frame, length - 2);
    const std::size_t lastLf = body.rfind(kLf);
    if (lastLf == std::string_view::npos) return kReadRejected;
    std::string_view status = body.substr(lastLf + 1);
    std::string_view weightLine;
    const bool hasWeight = lastLf > 0;
    if (hasWeight) {
        if (body[lastLf - 1] != kCr) return kReadRejected;
        const std::size_t lineLf = body.rfind(kLf, lastLf - 1);
        if (lineLf == std::string_view::npos) return kReadRejected;
        weightLine = body.substr(lineLf + 1, lastLf - 1 - (lineLf + 1));
    }
    if (OnlyOf(status, '?', 1) && status.find('?') == status.rfind('?')) return kReadRejected;
    if (!status.empty() && (status[0] & 0x7F) == 'S') status.remove_prefix(1);
    if (status.size() < 2) return kReadRejected;
    for (const char c : status) {
        if ((c & 0x30) != 0x30) return kReadRejected;
    }
    const auto bit = [&](std::size_t index, int n) {
        return index < status.size() && (status[index] & (1 << n)) != 0;
    };
    const bool byte3 = status.size() >= 3;
    int result = kReadStable;
    if (bit(0, 2) || bit(0, 3) || bit(1, 2) || bit(1, 3)) {
        result = kReadNothing;
    } else if (bit(1, 0) || bit(1, 1)) {
        result = kReadOutOfRange;
    } else if (byte3 && bit(2, 3)) {
        result = kReadNothing;
    } else if (bit(0, 0)) {
        result = kReadInMotion;
    }
    if (result == kReadNothing || result == kReadOutOfRange) return result;
    if (!hasWeight) return result == kReadInMotion ? kMotionWithoutWeight : kReadOutOfRange;

    std::string_view token;
    const int line = ReadWeightLine(weightLine, net, unit, token);
    if (line != kReadStable) {
        if (unit != nullptr) unit[0] = '\0';
        return line;
    }
    const WeightKind kind = !byte3      ? WeightKind::kUnknown
                            : bit(2, 2) ? WeightKind::kNet
                                        : WeightKind::kGross;
    AssignWeight(kind, net, nullptr, gross, tare, net);
    return result;
}

namespace {

std::optional<CommandOutcome> JudgeNciZero(std::string_view frame) {
    if (frame.size() < 3 || frame[frame.size() - 2] != kCr) return std::nullopt;
    const std::string_view body = frame.substr(0, frame.size() - 2);
    const std::size_t lastLf = body.rfind(kLf);
    if (lastLf == std::string_view::npos) return std::nullopt;
    if (lastLf > 0 && body[lastLf - 1] == kCr) return std::nullopt;  // a weight answer
    std::string_view status = body.substr(lastLf + 1);
    if (OnlyOf(status, '?', 1)) return CommandOutcome::kRefused;
    if (!status.empty() && status[0] == 'S') status.remove_prefix(1);
    if (status.size() < 2) return std::nullopt;
    for (const char c : status) {
        if ((c & 0x30) != 0x30) return std::nullopt;
    }
    const bool deviceError = (status[0] & 0x0C) != 0 || (status[1] & 0x0C) != 0 ||
                             (status.size() >= 3 && (status[2] & 0x08) != 0);
    if (deviceError) return CommandOutcome::kRefused;
    return (status[0] & 0x02) != 0 ? CommandOutcome::kAcknowledged : CommandOutcome::kRefused;
}

CommandOutcome SendNciCommand(Channel& channel, ScaleCommand command) {
    if (command != ScaleCommand::kZero) return CommandOutcome::kRefused;
    return SendPosCommand(channel, kNciExchange, "Z\r", JudgeNciZero);
}

}  // namespace

int ReadNciPos(Channel& channel, int32_t /*model*/, char* gross, char* tare, char* net,
               char* unit) {
    return ReadPosAnswer(channel, kNciExchange, ParseNciPos, gross, tare, net, unit);
}

namespace {

int ParseNciPosFrame(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                     char* unit) {
    return AsReading(ParseNciPos(frame, length, gross, tare, net, unit));
}

constexpr std::string_view kNciPosSamples[] = {
    "\n00.000LB\r\nS20\r\x03",
    "\n0012.34lb\r\n00\r\x03",
    "\nS10\r\x03",
    "\nS02\r\x03",
    "\nS01\r\x03",
    "\nS00\r\x03",
    "\n0001.50kg\r\n0p4\r\x03",
    "\n0001.50kg\r\n0p0\r\x03",
    "\n0012.34lb\r\n10\r\x03",
    "\n^^^^^^^^lb\r\n0rp0\r\x03",
    "\n  1.25kg\r\nS00\r\x03",
};

}  // namespace

constexpr FrameFormat kNciPosFormat{
    .name = "NCI POS",
    .framing = k7E1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadNciPos, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                               TextRole::kUnit>(),
    .parse = FrameParser<ParseNciPosFrame, 2, TextRole::kGross, TextRole::kTare, TextRole::kNet,
                         TextRole::kUnit>(),
    .samples = kNciPosSamples,
    .commands = DALVEX_COMMAND_ZERO,
    .sendCommand = SendNciCommand,
};

}  // namespace dalvex
