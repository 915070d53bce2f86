// The bytes that one call of a listening decoder has received from its scale.
//
// Scales that transmit without being asked are read in blocks, and a block may end in the
// middle of a frame (the read's time-out struck while the frame was on the line, or a
// network converter sent the frame in two packets). A decoder that keeps the start of such a
// frame (KeepFrom) finds it whole after its next read, which appends to the bytes kept.
// Bytes are kept only from one read to the read that follows it within the same call, and a
// read that brings nothing drops them: bytes that a pause of the line separates are never
// joined into one frame.
#pragma once

#include <cstdint>

#include "api/Dalvex.h"
#include "decoders/receive_window.h"

namespace dalvex {

class ReceiveBlock {
  public:
    // Room for the largest read plus the start of a frame kept from the previous one.
    static constexpr uint32_t kCapacity = 256;
    // The most bytes kept for the next read: the start of one frame.
    static constexpr uint32_t kMaxKept = 64;

    // Reads up to `count` bytes through LerCanal after the bytes kept by KeepFrom, if any.
    // False when the link failed; the block is then empty. A read that brings no byte also
    // leaves the block empty. The bytes are followed by a NUL that is not counted.
    bool Read(HANDLE& channel, uint32_t count, int32_t slot);

    const char* Data() const { return window_.Data(); }
    uint32_t Size() const { return static_cast<uint32_t>(window_.Size()); }
    // How many bytes the latest read brought.
    uint32_t LastReceived() const { return lastReceived_; }

    // The index of the first `c` at or after `from` among the bytes, or -1.
    int32_t Find(char c, uint32_t from = 0) const;

    // Keeps the bytes from `offset` to the end for the next read of this call; more than
    // kMaxKept bytes are not kept. Without a call the next read starts afresh.
    void KeepFrom(uint32_t offset);

  private:
    ReceiveWindow<kCapacity> window_;
    uint32_t kept_ = 0;  // bytes at the end that the next read appends to
    uint32_t lastReceived_ = 0;
};

}  // namespace dalvex
