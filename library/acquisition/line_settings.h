// Serial line settings in the codes of the Windows device control block, as clients pass
// them to AttachScale, and their translation into a termios structure.
#pragma once

#include <asm/termbits.h>

#include <chrono>
#include <cstdint>

namespace dalvex {

inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kOneAndHalfStopBits = 1;  // does not exist on this platform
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
// stop bits, a parity code 0 to 4.
bool ValidLineSettings(const LineSettings& settings);

// How long one character takes on the line: start bit, data bits, parity bit, stop bits, at
// the speed. The settings must be valid.
std::chrono::nanoseconds CharacterTime(const LineSettings& settings);

// Rewrites `tio` (as read from the port) for `settings`: raw mode, the speed through BOTHER
// so that any rate works, data bits, stop bits and parity (mark and space through CMSPAR),
// no flow control (neither hardware nor XON/XOFF). The other settings stay as found. The
// settings must be valid.
void ApplyLineSettings(const LineSettings& settings, struct termios2& tio);

// Reads the port's settings into `tio`; false with errno set on failure.
bool GetPortSettings(int fd, struct termios2& tio);
// Writes `tio` to the port; false with errno set on failure.
bool SetPortSettings(int fd, const struct termios2& tio);

}  // namespace dalvex
