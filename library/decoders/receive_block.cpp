#include "decoders/receive_block.h"

#include <cstring>

namespace dalvex {

bool ReceiveBlock::Read(HANDLE& channel, uint32_t count, int32_t slot) {
    window_.KeepLast(kept_);  // the start of a frame KeepFrom kept, or nothing
    kept_ = 0;
    uint32_t got = 0;
    const bool ok = window_.Append(channel, count, slot, got);
    lastReceived_ = got;
    // A failed read, or a pause of the line, drops what was kept.
    if (!ok || got == 0) window_.Clear();
    return ok;
}

int32_t ReceiveBlock::Find(char c, uint32_t from) const {
    const uint32_t size = Size();
    if (from >= size) return -1;
    const void* at = std::memchr(Data() + from, c, size - from);
    return at == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(at) - Data());
}

void ReceiveBlock::KeepFrom(uint32_t offset) {
    const uint32_t size = Size();
    kept_ = (offset >= size || size - offset > kMaxKept) ? 0 : size - offset;
}

}  // namespace dalvex
