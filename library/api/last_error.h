// MsgErro: the library-wide text of the latest failure, a Portuguese message in UTF-8.
//
// Client threads and reader threads replace it; every access goes through one library-wide
// lock, and readers get a copy taken under that lock.
#pragma once

#include <cstddef>
#include <string>

namespace dalvex {

void ClearErrorText();
void SetErrorText(std::string text);
std::string GetErrorText();

// Sets the text to `text` only when it is empty, and returns the text now held (both under
// one lock).
std::string SetErrorTextIfEmpty(const char* text);

// Copies `text` into `buffer` of `size` bytes (size >= 1) as a zero-terminated text of at most
// `maxBytes` bytes, cut before a UTF-8 sequence that would not fit whole.
void CopyUtf8Cut(const std::string& text, char* buffer, std::size_t maxBytes);

}  // namespace dalvex
