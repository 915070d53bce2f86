/*
 * Checks serial line settings and works out how long one character occupies the line. The check
 * has to come first, because the time calculation divides by the speed.
 */
#include "acquisition/line_settings.h"

namespace dalvex {

bool ValidLineSettings(const LineSettings& s) {
    return s.baud > 0 && s.framing.dataBits >= 5 && s.framing.dataBits <= 8 &&
           (s.framing.stopBits == kOneStopBit || s.framing.stopBits == kTwoStopBits ||
            (s.framing.stopBits == kOneAndHalfStopBits && kLinesHaveOneAndHalfStopBits)) &&
           s.framing.parity <= kParitySpace;
}

std::chrono::nanoseconds CharacterTime(const LineSettings& s) {
    // In half bits, for one and a half stop bits.
    const int64_t halfBits =
        2 * (1 + s.framing.dataBits + (s.framing.parity != kParityNone ? 1 : 0)) +
        (s.framing.stopBits == kTwoStopBits          ? 4
         : s.framing.stopBits == kOneAndHalfStopBits ? 3
                                                     : 2);
    // 9600 baud, 8 data bits, no parity, one stop bit: 20 half bits * 500,000,000 / 9600 =
    // 1,041,666 ns. The product exceeds 32 bits, hence the int64_t.
    return std::chrono::nanoseconds(halfBits * 500'000'000 / s.baud);
}

}  // namespace dalvex
