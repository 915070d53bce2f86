// Texts as the library's clients receive them. Inside, every text is UTF-8; at the exports it is
// turned into the platform's client encoding: UTF-8 again on Linux, the Windows ANSI code page
// (1252, which holds every character of the library's Portuguese texts) in Dalvex.dll.
#pragma once

namespace dalvex {

// Rewrites the zero-terminated UTF-8 `text` in place in the client encoding. The result is
// never longer than the input. A character the encoding lacks becomes '?'.
void ToClientText(char* text);

}  // namespace dalvex
