// The one source that sees the kernel's termios2 (line_control.h says why).
#include "acquisition/line_control.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "acquisition/termios_translation.h"

namespace dalvex {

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

bool ConfigureLine(int fd, const LineSettings& settings) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    ApplyLineSettings(settings, tio);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool ReadLineSpeed(int fd, int32_t& baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    baud = static_cast<int32_t>(tio.c_ospeed);
    return true;
}

void DiscardInput(int fd) { ioctl(fd, TCFLSH, TCIFLUSH); }

}  // namespace dalvex
