// Serial line settings in the codes of the Windows device control block, as clients pass
// them to AttachScale (line_control.h applies them to a terminal).
#pragma once

#include <chrono>
#include <cstdint>

namespace dalvex {

inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kOneAndHalfStopBits = 1;
// Whether the platform's serial lines have one and a half stop bits: Windows' do, POSIX
// terminals have no such setting (it is refused as a settings error there).
#ifdef _WIN32
inline constexpr bool kLinesHaveOneAndHalfStopBits = true;
#else
inline constexpr bool kLinesHaveOneAndHalfStopBits = false;
#endif
inline constexpr uint8_t kTwoStopBits = 2;

inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;

// The framing of a scale model's serial line (the speed is the slot's own).
struct SerialFraming {
    uint8_t dataBits;
    uint8_t stopBits;
    uint8_t parity;
};

struct LineSettings {
    int32_t baud;
    SerialFraming framing;
};

// True when the settings can be applied: a positive speed, 5 to 8 data bits, one or two
// stop bits (or one and a half where the platform has them), a parity code 0 to 4.
bool ValidLineSettings(const LineSettings& settings);

// How long one character takes on the line: start bit, data bits, parity bit, stop bits, at
// the speed. The settings must be valid.
std::chrono::nanoseconds CharacterTime(const LineSettings& settings);

}  // namespace dalvex
