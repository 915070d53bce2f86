// How line settings translate into the kernel's termios2, for line_control.cpp and for the
// tests of the translation: a pseudo-terminal keeps neither the data bits nor the parity it
// is given, so those can only be checked on the structure. Only sources that include neither
// <termios.h> nor <pty.h> can include this header.
#pragma once

#include <asm/termbits.h>

#include "acquisition/line_settings.h"

namespace dalvex {

// Rewrites `tio` (as read from the port) for `settings`: raw mode, the speed through BOTHER
// so that any rate works, data bits, stop bits and parity (mark and space through CMSPAR),
// no flow control (neither hardware nor XON/XOFF). The other settings stay as found. The
// settings must be valid.
void ApplyLineSettings(const LineSettings& settings, struct termios2& tio);

}  // namespace dalvex
