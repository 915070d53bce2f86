/*
 * Keeps one fixed-size error record per thread. Setting it copies both texts through Store, which
 * has Utf8CutLength shorten them to fit; nothing there allocates, so recording a failure can be
 * noexcept. The text getters build new strings, which later changes to the record don't affect.
 */
#include "common/thread_error.h"

#include <cstring>

namespace dalvex {
namespace {

struct ThreadError {
    int32_t code;
    char text[512];
    char cause[2048];
};

thread_local ThreadError t_error{};

template <std::size_t N>
void Store(char (&target)[N], std::string_view source) noexcept {
    // N - 1 reserves the terminator's byte, so text[512] holds at most 511 bytes. An empty view
    // may have a null data pointer, hence the length test before memcpy.
    const std::size_t length = Utf8CutLength(source, N - 1);
    if (length > 0) std::memcpy(target, source.data(), length);
    target[length] = '\0';
}

}  // namespace

std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) return text.size();
    // text[length] is the first byte dropped, in range because text is longer than maxBytes. For
    // "não" (6E C3 A3 6F) and maxBytes 2, A3 steps the cut back to 1, leaving "n".
    std::size_t length = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so that the cut falls before the lead byte
    // of the sequence it would split.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

void ClearThreadError() noexcept {
    t_error.code = 0;
    t_error.text[0] = '\0';
    t_error.cause[0] = '\0';
}

void SetThreadError(int32_t code, std::string_view text, std::string_view cause) noexcept {
    t_error.code = code;
    Store(t_error.text, text);
    Store(t_error.cause, cause);
}

int32_t ThreadErrorCode() noexcept { return t_error.code; }

std::string ThreadErrorText() { return t_error.text; }

std::string ThreadErrorCause() { return t_error.cause; }

std::string ThreadErrorTextWithCause() { return WithCause(t_error.text, t_error.cause); }

std::string WithCause(std::string_view text, std::string_view cause) {
    std::string whole(text);
    if (!cause.empty()) whole.append(" (").append(cause).append(")");
    return whole;
}

}  // namespace dalvex
