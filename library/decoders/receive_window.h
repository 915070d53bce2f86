// The bytes one call of a listening decoder has received so far.
//
// Indicators that transmit continuously are read at an arbitrary point of their stream, so a
// frame is often split between two reads. A decoder appends each read to this window and
// looks for its frame in everything received during the call; it then drops what can no
// longer start a frame and keeps the rest (at most one partial frame) for the next read.
// Only bytes actually received are ever in the window: nothing is read from before its start
// or past its end, and no byte of an earlier call is kept. The bytes are always followed by a
// NUL that is not counted, so that a text conversion stops at the end of what was received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "acquisition/canal.h"
#include "api/Dalvex.h"

namespace dalvex {

template <std::size_t Capacity>
class ReceiveWindow {
public:
    // Reads up to `ask` bytes (fewer when the window has less room) and appends them. False
    // when the link failed; `got` tells how many bytes arrived (possibly 0).
    bool Append(HANDLE channel, std::size_t ask, int32_t slot, uint32_t& got) {
        got = 0;
        const std::size_t room = Capacity - size_;
        if (ask > room) ask = room;
        if (!LerCanal(channel, bytes_ + size_, static_cast<uint32_t>(ask), &got, nullptr, slot)) {
            got = 0;
            return false;
        }
        if (got > ask) got = static_cast<uint32_t>(ask);  // never trust a count beyond the ask
        size_ += got;
        bytes_[size_] = '\0';
        return true;
    }

    std::string_view View() const { return {bytes_, size_}; }
    const char* Data() const { return bytes_; }
    std::size_t Size() const { return size_; }
    bool Full() const { return size_ == Capacity; }

    // Drops the first `count` bytes (all of them when count is larger).
    void DropFront(std::size_t count) {
        if (count >= size_) {
            Clear();
            return;
        }
        std::memmove(bytes_, bytes_ + count, size_ - count);
        size_ -= count;
        bytes_[size_] = '\0';
    }

    // Keeps only the last `count` bytes.
    void KeepLast(std::size_t count) {
        if (count < size_) DropFront(size_ - count);
    }

    void Clear() {
        size_ = 0;
        bytes_[0] = '\0';
    }

private:
    char bytes_[Capacity + 1] = {};
    std::size_t size_ = 0;
};

}  // namespace dalvex
