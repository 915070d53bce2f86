// The kernel calls that set up and inspect a serial line, behind names that carry no kernel
// type: the kernel's termios2 (which takes any speed) and the C library's <termios.h> define
// the same names differently, so only line_control.cpp sees the kernel's. Any source, the
// ones that include <termios.h> or <pty.h> among them, may include this header.
#pragma once

#include <cstdint>

#include "acquisition/line_settings.h"

namespace dalvex {

// Puts the terminal `fd` in raw mode with `settings`: the speed set as a number of bit/s, so
// that any rate works, data bits, stop bits and parity (mark and space included), no flow
// control (neither hardware nor XON/XOFF); the terminal's other settings stay as found. The
// settings must be valid (ValidLineSettings). False with errno set when the terminal refuses.
bool ConfigureLine(int fd, const LineSettings& settings);

// Stores the output speed of the terminal `fd` in bit/s in `baud` (on a pseudo-terminal's
// master, that of its slave). False with errno set on failure.
bool ReadLineSpeed(int fd, int32_t& baud);

// Discards the bytes received on `fd` and not yet read.
void DiscardInput(int fd);

}  // namespace dalvex
