// PtyScale::LineSpeed, apart from pty_scale.cpp: the kernel's termios2 (asm/termbits.h) and
// the C library's <termios.h> (which <pty.h> brings in) cannot share a source file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "support/pty_scale.h"

namespace dalvex::testing {

int32_t PtyScale::LineSpeed() const {
    // On the master side of a pty the terminal ioctls reach the slave's settings.
    struct termios2 tio {};
    if (master_ < 0 || ioctl(master_, TCGETS2, &tio) != 0) return 0;
    return static_cast<int32_t>(tio.c_ospeed);
}

}  // namespace dalvex::testing
