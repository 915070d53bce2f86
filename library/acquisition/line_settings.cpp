#include "acquisition/line_settings.h"

namespace dalvex {

bool ValidLineSettings(const LineSettings& s) {
    return s.baud > 0 && s.framing.dataBits >= 5 && s.framing.dataBits <= 8 &&
           (s.framing.stopBits == kOneStopBit || s.framing.stopBits == kTwoStopBits) &&
           s.framing.parity <= kParitySpace;
}

std::chrono::nanoseconds CharacterTime(const LineSettings& s) {
    const int64_t bits = 1 + s.framing.dataBits + (s.framing.parity != kParityNone ? 1 : 0) +
                         (s.framing.stopBits == kTwoStopBits ? 2 : 1);
    return std::chrono::nanoseconds(bits * 1'000'000'000 / s.baud);
}

}  // namespace dalvex
