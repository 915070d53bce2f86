#include "api/last_error.h"

#include <cstring>

#include "common/thread_annotations.h"

namespace dalvex {
namespace {

Mutex g_mutex;
std::string g_text GUARDED_BY(g_mutex);

}  // namespace

void ClearErrorText() {
    MutexLock lock(g_mutex);
    g_text.clear();
}

void SetErrorText(std::string text) {
    MutexLock lock(g_mutex);
    g_text = std::move(text);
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
    std::size_t length = text.size() < maxBytes ? text.size() : maxBytes;
    if (length < text.size()) {
        // Step back over continuation bytes (10xxxxxx) so that the cut falls before the lead
        // byte of the sequence it would split.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace dalvex
