// Kept apart from the rest of the serial code: the kernel's termios2 (asm/termbits.h) and the
// C library's <termios.h> define the same names differently and cannot share a source file.
#include "acquisition/line_settings.h"

#include <sys/ioctl.h>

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

void ApplyLineSettings(const LineSettings& s, struct termios2& tio) {
    // Raw mode: no input or output processing, no echo, no signals, byte-wise reads.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CREAD | CLOCAL;
    // Scales use no flow control: hardware flow control inherited from an earlier user of
    // the port would hold every write while the scale keeps CTS low.
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(s.baud);
    tio.c_ospeed = static_cast<speed_t>(s.baud);

    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (s.framing.dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        default:
            tio.c_cflag |= CS8;
            break;
    }

    if (s.framing.stopBits == kTwoStopBits) {
        tio.c_cflag |= CSTOPB;
    } else {
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }

    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (s.framing.parity) {
        case kParityOdd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case kParityEven:
            tio.c_cflag |= PARENB;
            break;
        case kParityMark:
            tio.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case kParitySpace:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
}

bool GetPortSettings(int fd, struct termios2& tio) { return ioctl(fd, TCGETS2, &tio) == 0; }

bool SetPortSettings(int fd, const struct termios2& tio) { return ioctl(fd, TCSETS2, &tio) == 0; }

void DiscardInput(int fd) { ioctl(fd, TCFLSH, TCIFLUSH); }

}  // namespace dalvex
