// PtyLineSpeed, apart from pty_transport.cpp: the kernel's termios2 (asm/termbits.h) and the
// C library's <termios.h> cannot share a source file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "scale_simulator/transport.h"

namespace dalvex::sim {

int32_t PtyLineSpeed(int master) {
    // On the master side of a pty the terminal ioctls reach the slave's settings.
    struct termios2 tio {};
    if (ioctl(master, TCGETS2, &tio) != 0) return 0;
    return static_cast<int32_t>(tio.c_ospeed);
}

}  // namespace dalvex::sim
