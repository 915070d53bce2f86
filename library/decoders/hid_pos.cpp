// HID POS scale: the input report of a USB scale of the HID "Scales" usage page (shipping,
// postal and some retail scales), read over the HID link (acquisition/hid_link.h). The scale
// sends a report whenever it reports a weight; nothing is asked of it.
//
//   byte 0  report number: 3 (4 also seen)
//        1  status, an index into the scale status usages:
//             1 fault -> 0                      5 under zero -> 3
//             2 stable at centre of zero -> 2   6 over the weight limit -> 3
//             3 in motion -> 1                  7 requires calibration -> 0
//             4 weight stable -> 2              8 requires re-zeroing -> 0
//           any other value -> the report is rejected
//        2  unit, an index into the weight unit usages (texts below)
//        3  scaling: the power of ten applied to the weight, a signed byte (0xFF is -1)
//        4  weight, 16 bits, least significant byte first
//   bytes after the sixth are ignored.
//
// The weight is (byte 4 + 256 * byte 5) * 10^(byte 3), written into the net text (kind
// unknown: the report says neither gross nor net, so gross and tare are not filled); a value
// too wide for the text (10^-7 and below on small weights) rejects the report. Fault,
// calibration, re-zeroing and out-of-range reports leave the texts empty.
//
// Decisions:
//  - Unit texts: mg "mg", g "g ", kg "kg", carat "ct", tael "tl", grain "gr", pennyweight
//    "dw", metric ton "t ", avoir ton "tn", troy ounce "ot", ounce "oz", pound "lb"; unit 0
//    and unknown units leave the unit empty (the weight is still written).
//  - A rejected report reads as 0 (no reading this cycle): the next report is read in the
//    next cycle.
//  - The link keeps the newest report and hands it out again while no newer one comes (a
//    scale that reports only changes still weighs what it last said); the first report after
//    the open is held back briefly and replaced unseen by one that follows it (the device may
//    have kept a stale one). No report within a second of the open reads as 0.
//  - Zeroing (ZeraBalanca): the output report 02 02 (report 2, "zero scale" and "enforced zero
//    return"), acknowledged when the link hands out a report at the centre of zero (status 2)
//    within 2 s of the write; a failed write, or no such report in that time, is no answer
//    (the report has no refusal). There is no tare on this usage page.
//
// What a real scale may do that the simulator cannot show: a scale without numbered reports
// sends the five bytes without the report number (not read: no such scale is known to ship);
// a scale may number its data report otherwise or make it longer (a longer report whose
// sixth-byte blocks look like further data reports would be split); the status and unit bytes
// are read as 1-based indexes into the usage lists, as public drivers read them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "acquisition/channel.h"
#include "acquisition/hid_link.h"
#include "decoders/decoder_clock.h"
#include "decoders/formats.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr int kStatusResults[] = {-1, 0, 2, 1, 2, 3, 3, 0, 0};

constexpr const char* kUnitTexts[] = {"",   "mg", "g ", "kg", "ct", "tl", "gr",
                                      "dw", "t ", "tn", "ot", "oz", "lb"};

// The value field of a raw weight and its power of ten: "1000", "4.5", "0.000", "120".
// `field` holds at least 140 characters and a NUL.
void ValueField(unsigned raw, int exponent, char* field) {
    char digits[8];
    const int count = std::snprintf(digits, sizeof digits, "%u", raw);
    char* at = field;
    if (exponent >= 0) {
        std::memcpy(at, digits, static_cast<std::size_t>(count));
        at += count;
        std::memset(at, '0', static_cast<std::size_t>(exponent));
        at += exponent;
    } else {
        const int decimals = -exponent;
        const int width = count > decimals ? count : decimals + 1;
        std::memset(at, '0', static_cast<std::size_t>(width - count));
        std::memcpy(at + (width - count), digits, static_cast<std::size_t>(count));
        // The mark before the last `decimals` digits.
        std::memmove(at + width - decimals + 1, at + width - decimals,
                     static_cast<std::size_t>(decimals));
        at[width - decimals] = '.';
        at += width + 1;
    }
    *at = '\0';
}

int ParseHidScaleReport(const char* report, std::size_t length, char* net, char* unit) {
    net[0] = '\0';
    if (unit != nullptr) unit[0] = '\0';
    const auto* bytes = reinterpret_cast<const uint8_t*>(report);
    if (length > UINT32_MAX || !IsHidScaleReport(bytes, static_cast<uint32_t>(length))) {
        return -1;
    }
    const uint8_t status = bytes[1];
    const int result = status < std::size(kStatusResults) ? kStatusResults[status] : -1;
    if (result <= 0 || result == 3) return result;
    const unsigned raw = bytes[4] + 256u * bytes[5];
    const int exponent = static_cast<int8_t>(bytes[3]);
    char field[160];
    ValueField(raw, exponent, field);
    char weight[kWeightTextSize] = {};
    if (!RenderWeightText(field, weight)) return -1;
    AssignWeight(WeightKind::kUnknown, weight, nullptr, nullptr, nullptr, net);
    if (unit != nullptr && bytes[2] < std::size(kUnitTexts)) {
        std::strcpy(unit, kUnitTexts[bytes[2]]);
    }
    return result;
}

int ReadHidScale(Channel& channel, int32_t /*model*/, char* net, char* unit) {
    net[0] = '\0';
    if (unit != nullptr) unit[0] = '\0';
    // One read hands out one report: the newest the link has (hid_link.h).
    char report[kHidReportMax];
    uint32_t got = 0;
    if (!channel.Read(report, sizeof report, got) || got == 0) return kReadNothing;
    const int result = ParseHidScaleReport(report, got, net, unit);
    return result < 0 ? kReadNothing : result;
}

// The zero output report: report 2, "zero scale" and "enforced zero return".
constexpr uint8_t kZeroReport[] = {0x02, 0x02};
constexpr Milliseconds kZeroAnswerMs = 2000;
constexpr uint8_t kStatusAtZero = 2;

// Zeroes the scale: the zero report, then the reports the link hands out until one says the
// scale stands at the centre of zero (acknowledged) or 2 s have passed (no answer). No tare
// exists on the scale's usage page.
CommandOutcome SendHidCommand(Channel& channel, ScaleCommand command) {
    if (command != ScaleCommand::kZero) return CommandOutcome::kRefused;
    uint32_t written = 0;
    if (!channel.Write(kZeroReport, sizeof kZeroReport, &written) ||
        written != sizeof kZeroReport) {
        return CommandOutcome::kNoAnswer;
    }
    const Milliseconds start = Clock().NowMs();
    while (Clock().NowMs() - start < kZeroAnswerMs) {
        uint8_t report[kHidReportMax];
        uint32_t got = 0;
        if (!channel.Read(report, sizeof report, got)) return CommandOutcome::kNoAnswer;
        if (IsHidScaleReport(report, got) && report[1] == kStatusAtZero) {
            return CommandOutcome::kAcknowledged;
        }
    }
    return CommandOutcome::kNoAnswer;
}

constexpr std::string_view kSamples[] = {
    {"\x03\x04\x02\x00\xE8\x03", 6},  // stable, g, 1000
    {"\x03\x04\x0B\xFF\x2D\x00", 6},  // stable, oz, 4.5
    {"\x03\x02\x0C\xFF\x00\x00", 6},  // at zero, lb, 0.0
    {"\x03\x03\x02\x00\xF4\x01", 6},  // in motion, g, 500
    {"\x03\x05\x02\x00\x00\x00", 6},  // under zero
    {"\x03\x06\x0C\xFF\x00\x00", 6},  // over the weight limit
    {"\x03\x04\x03\xFD\x39\x30", 6},  // stable, kg, 12.345
    {"\x03\x04\x02\x01\x0C\x00", 6},  // stable, g, 120
    {"\x03\x04\x03\xFC\xFF\xFF", 6},  // stable, kg, 6.5535
};

}  // namespace

constexpr FrameFormat kHidPosFormat{
    .name = "HID POS",
    .link = LinkKind::kHid,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadHidScale, TextRole::kNet, TextRole::kUnit>(),
    .parse = FrameParser<ParseHidScaleReport, 1, TextRole::kNet, TextRole::kUnit>(),
    .samples = kSamples,
    .commands = DALVEX_COMMAND_ZERO,
    .sendCommand = SendHidCommand,
};

}  // namespace dalvex
