// Clients of Dalvex.dll receive texts in the Windows ANSI code page 1252.
#include "common/client_text.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace dalvex {

void ToClientText(char* text) {
    if (text == nullptr || *text == '\0') return;
    const int length = static_cast<int>(std::strlen(text));
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), length);
    if (units <= 0) return;  // not UTF-8: left as it is
    // Every UTF-16 unit becomes at most one byte, so the result fits where the UTF-8 was.
    const int bytes = WideCharToMultiByte(1252, 0, wide.data(), units, text, length, "?", nullptr);
    text[bytes > 0 ? bytes : 0] = '\0';
}

}  // namespace dalvex
