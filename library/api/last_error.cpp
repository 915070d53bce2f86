#include "api/last_error.h"

#include <cstring>
#include <mutex>

namespace dalvex {
namespace {

std::mutex g_mutex;  // guards g_text
std::string g_text;

}  // namespace

void ClearMsgErro() {
    std::lock_guard lock(g_mutex);
    g_text.clear();
}

void SetMsgErro(std::string text) {
    std::lock_guard lock(g_mutex);
    g_text = std::move(text);
}

std::string GetMsgErro() {
    std::lock_guard lock(g_mutex);
    return g_text;
}

std::string SetMsgErroIfEmpty(const char* text) {
    std::lock_guard lock(g_mutex);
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
