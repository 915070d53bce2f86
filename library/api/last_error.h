// The two records of a failure.
//
// MsgErro: the library-wide text of the latest failure, a Portuguese message in UTF-8, always
// one of the library's fixed texts (clients compare them). Client threads and reader threads
// replace it; every access goes through one library-wide lock, and readers get a copy taken
// under that lock.
//
// The calling thread's record (common/thread_error.h): the same failure as a DALVEX_ERROR_*
// code and the text with its cause, seen only by the thread that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dalvex {

// Empties MsgErro and the calling thread's record.
void ClearErrorText();

// A failure: MsgErro becomes `text`, the calling thread's record `code`, `text` and `cause`.
void SetError(int32_t code, std::string_view text, std::string_view cause = {});

// A copy of MsgErro.
std::string GetErrorText();

// Sets MsgErro to `text` only when it is empty, and returns the text now held (both under
// one lock).
std::string SetErrorTextIfEmpty(const char* text);

// Copies `text` into `buffer` of `size` bytes (size >= 1) as a zero-terminated text of at most
// `maxBytes` bytes, cut before a UTF-8 sequence that would not fit whole.
void CopyUtf8Cut(const std::string& text, char* buffer, std::size_t maxBytes);

}  // namespace dalvex
