// A text buffer of an exact size with guard bytes on both sides, so that a test sees a
// decoder writing outside the text it was given even where no sanitizer runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace dalvex::testing {

class GuardedText {
  public:
    explicit GuardedText(std::size_t size, char fill = '\0')
        : size_(size), bytes_(size + 2 * kGuard, kGuardByte) {
        Fill(fill);
    }

    char* data() { return bytes_.data() + kGuard; }
    std::size_t size() const { return size_; }

    void Fill(char c) { std::memset(data(), c, size_); }
    void Set(const std::string& text) {
        Fill('\0');
        std::memcpy(data(), text.data(), std::min(text.size(), size_));
    }

    // The buffer's bytes, all of them.
    std::string Bytes() const { return std::string(bytes_.data() + kGuard, size_); }
    // The text up to its NUL (the whole buffer when it holds none).
    std::string Text() const {
        const char* begin = bytes_.data() + kGuard;
        return std::string(begin, strnlen(begin, size_));
    }
    bool Terminated() const { return strnlen(bytes_.data() + kGuard, size_) < size_; }
    bool GuardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kGuard = 16;
    static constexpr char kGuardByte = static_cast<char>(0xA5);
    std::size_t size_;
    std::vector<char> bytes_;
};

}  // namespace dalvex::testing
