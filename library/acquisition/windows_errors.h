// System errors in the numbering that the library's callers expect (Windows error codes),
// and the texts of the AttachScale result codes.
#pragma once

#include <cstdint>

#include "api/Dalvex.h"

namespace dalvex {

inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorTooManyOpenFiles = 4;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorGenFailure = 31;

// The Windows error number for an errno value (unknown values give ERROR_GEN_FAILURE).
int32_t WindowsErrorFromErrno(int error);

// The Portuguese text for a negative AttachScale result, as a slot reports it when its port
// cannot be opened.
const char* AttachErrorText(int32_t result);

}  // namespace dalvex
