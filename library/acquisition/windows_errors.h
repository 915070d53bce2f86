// System errors in the numbering that the library's callers expect (Windows error codes),
// and the texts of the AttachScale result codes.
#pragma once

#include <cstdint>
#include <string>

#include "dalvex/Dalvex.h"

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

// The DALVEX_ERROR_* code of a negative AttachScale result.
int32_t AttachErrorCode(int32_t result);

// What a Windows Sockets error number means, in words ("conexão recusada" for 10061); null for
// a number without words of its own.
const char* WinsockErrorWords(int32_t error);

// The text of a failed connection: "Ocorreu o erro N durante a conexão." (its cause, for
// people, is WinsockErrorWords(N)).
std::string ConnectionErrorText(int32_t error);

}  // namespace dalvex
