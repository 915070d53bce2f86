// The Windows Sockets error number of a system error that a socket operation reported.
#pragma once

#include <cstdint>

namespace dalvex {

// `value` as the system gave it (an errno value on Linux, already a Windows Sockets number on
// Windows) in the Windows Sockets numbering; 10022 for a value without a counterpart.
int32_t WinsockErrorOfSystemError(int value);

}  // namespace dalvex
