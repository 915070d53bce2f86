// The calling thread's record of its latest failure: a DALVEX_ERROR_* code, the text clients
// compare, and for people the cause behind it ("COM9 leva a /dev/ttyUSB4, que não existe").
//
// Each client thread sees only its own failures, whatever other threads and the readers do at
// the same time; ObtemUltimoErro hands the record out. Every layer may set it, hence its place
// here. The record is a pair of plain thread-local arrays: a thread-local object with a
// destructor would keep the library from being unloaded while any thread that failed is alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dalvex {

// Empties the calling thread's record (code 0, no text).
void ClearThreadError() noexcept;

// Replaces the calling thread's record. `text` and `cause` are kept whole up to the size of
// the record's arrays (far beyond any text the library makes), cut before a UTF-8 sequence
// that would not fit.
void SetThreadError(int32_t code, std::string_view text, std::string_view cause = {}) noexcept;

// The calling thread's code, 0 when its latest call did not fail.
int32_t ThreadErrorCode() noexcept;

// The text of the calling thread's failure, without and with its cause ("text (cause)").
std::string ThreadErrorText();
std::string ThreadErrorCause();
std::string ThreadErrorTextWithCause();

// `text` with `cause` in parentheses after it, when there is a cause: "text (cause)".
std::string WithCause(std::string_view text, std::string_view cause);

// How many bytes of `text` fit in `maxBytes` without splitting a UTF-8 sequence.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) noexcept;

}  // namespace dalvex
