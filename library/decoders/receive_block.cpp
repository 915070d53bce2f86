#include "decoders/receive_block.h"

#include <cstring>

#include "acquisition/canal.h"

namespace dalvex {

bool ReceiveBlock::Read(HANDLE& channel, uint32_t count, int32_t slot) {
    if (count > kCapacity - kept_) count = kCapacity - kept_;
    uint32_t got = 0;
    const bool ok = LerCanal(channel, bytes_ + kept_, count, &got, nullptr, slot);
    if (got > count) got = count;  // never trust a count beyond what was asked
    lastReceived_ = ok ? got : 0;
    size_ = (ok && got > 0) ? kept_ + got : 0;
    kept_ = 0;
    bytes_[size_] = '\0';
    return ok;
}

int32_t ReceiveBlock::Find(char c, uint32_t from) const {
    if (from >= size_) return -1;
    const void* at = std::memchr(bytes_ + from, c, size_ - from);
    return at == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(at) - bytes_);
}

void ReceiveBlock::KeepFrom(uint32_t offset) {
    if (offset >= size_ || size_ - offset > kMaxKept) {
        kept_ = 0;
        return;
    }
    kept_ = size_ - offset;
    std::memmove(bytes_, bytes_ + offset, kept_);
}

}  // namespace dalvex
