// What the export rules must keep inside: a lower-case C name, a C++ function in a namespace
// and a template static, all with default visibility as header-only code often gives them.
#include "probe.h"

namespace probe {

DALVEX_EXPORT int32_t Twice(int32_t value) { return value * 2; }

template <typename T>
struct Counter {
    DALVEX_EXPORT static inline T calls = 0;
};

}  // namespace probe

extern "C" DALVEX_EXPORT int32_t probe_helper(int32_t value) { return value + 1; }

DALVEX_API int32_t WINAPI ProbeCount(int32_t value) {
    ++probe::Counter<int32_t>::calls;
    return probe_helper(probe::Twice(value));
}

DALVEX_CXX_API int32_t WINAPI ReadLD2052(HANDLE* channel, char* text) {
    ++probe::Counter<int32_t>::calls;
    return channel != nullptr && text != nullptr ? probe::Counter<int32_t>::calls : 0;
}
