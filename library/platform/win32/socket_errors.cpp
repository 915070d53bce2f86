// Socket errors on Windows are Windows Sockets numbers already.
#include "acquisition/socket_errors.h"

namespace dalvex {

int32_t WinsockErrorOfSystemError(int value) { return value; }

}  // namespace dalvex
