// System errors in the numbering that the library's callers expect (Windows error codes),
// and the texts of the AttachScale result codes.
#pragma once

#include <cstdint>

namespace dalvex {

inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorTooManyOpenFiles = 4;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorGenFailure = 31;

// AttachScale results that are not negated system errors.
inline constexpr int32_t kAttachNotASerialPort = -3;  // same text as "path not found"
inline constexpr int32_t kAttachSettingsFailed = -6;
inline constexpr int32_t kAttachTimeoutsFailed = -7;
inline constexpr int32_t kAttachInvalidInput = -106;

// The Windows error number for an errno value (unknown values give ERROR_GEN_FAILURE).
int32_t WindowsErrorFromErrno(int error);

// The Portuguese text for a negative AttachScale result, as a slot reports it when its port
// cannot be opened.
const char* AttachErrorText(int32_t result);

}  // namespace dalvex
