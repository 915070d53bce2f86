#include "api/last_error.h"

#include <cstring>

#include "common/thread_annotations.h"
#include "common/thread_error.h"

namespace dalvex {
namespace {

Mutex g_mutex;
std::string g_text GUARDED_BY(g_mutex);

}  // namespace

void ClearErrorText() {
    ClearThreadError();
    MutexLock lock(g_mutex);
    g_text.clear();
}

void SetError(int32_t code, std::string_view text, std::string_view cause) {
    // The thread's record first: it needs no memory, so it holds even when MsgErro's copy fails.
    SetThreadError(code, text, cause);
    MutexLock lock(g_mutex);
    g_text = text;
}

std::string GetErrorText() {
    MutexLock lock(g_mutex);
    return g_text;
}

std::string SetErrorTextIfEmpty(const char* text) {
    MutexLock lock(g_mutex);
    if (g_text.empty()) g_text = text;
    return g_text;
}

void CopyUtf8Cut(const std::string& text, char* buffer, std::size_t maxBytes) {
    const std::size_t length = Utf8CutLength(text, maxBytes);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace dalvex
