// The public side of a small library built with libDalvex's export rules (hidden visibility,
// the same version script): one export under a C name, one under a C++ name.
#pragma once

#include "dalvex/Dalvex.h"

DALVEX_API int32_t WINAPI ProbeCount(int32_t value);

#ifdef __cplusplus
DALVEX_CXX_API int32_t WINAPI ReadLD2052(HANDLE* channel, char* text);
#endif
