/*
 * Keeps recent link traffic in circular buffers that can be polled while recording goes on. Record
 * cuts a transfer into numbered pieces, overwriting the oldest once the circle is full, and Copy
 * walks from the oldest kept to the newest. Both work under the ring's mutex.
 */
#include "acquisition/byte_trace.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace dalvex {

int64_t TraceClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TraceRing::Switch(bool on) {
    MutexLock lock(mutex_);
    // Switching on a ring already on must not discard its records.
    if (on && !on_.load(std::memory_order_relaxed)) {
        if (records_.empty()) records_.resize(kTraceCapacity);
        next_ = 0;
        kept_ = 0;
    }
    on_.store(on, std::memory_order_relaxed);
}

void TraceRing::Record(TraceDirection direction, const uint8_t* bytes, uint32_t count) {
    // Taken before the lock, so waiting for the mutex does not delay the recorded time.
    const int64_t now = TraceClockMs();
    MutexLock lock(mutex_);
    // Switched off (or never on) since the tap looked.
    if (!on_.load(std::memory_order_relaxed) || records_.empty()) return;
    while (count != 0) {
        const uint32_t part = std::min<uint32_t>(count, DALVEX_TRACE_DATA_SIZE);
        DalvexTraceRecord& record = records_[next_];
        record = DalvexTraceRecord{};
        record.sequence = ++sequence_;
        record.timeMs = now;
        record.direction = static_cast<int32_t>(direction);
        record.length = part;
        std::memcpy(record.data, bytes, part);
        next_ = (next_ + 1) % kTraceCapacity;
        kept_ = std::min(kept_ + 1, kTraceCapacity);
        bytes += part;
        count -= part;
    }
}

uint32_t TraceRing::Copy(uint64_t after, DalvexTraceRecord* out, uint32_t room) const {
    MutexLock lock(mutex_);
    uint32_t copied = 0;
    // Capacity is added first so the unsigned subtraction cannot wrap: with next_ 2 and kept_ 5,
    // oldest is kTraceCapacity - 3.
    const uint32_t oldest = (next_ + kTraceCapacity - kept_) % kTraceCapacity;
    for (uint32_t i = 0; i < kept_ && copied < room; ++i) {
        const DalvexTraceRecord& record = records_[(oldest + i) % kTraceCapacity];
        // Skipped records use no room, so a caller can continue from the last number it received.
        if (record.sequence > after) out[copied++] = record;
    }
    return copied;
}

TraceRing& SlotTrace(int32_t slot) {
    static std::array<TraceRing, DALVEX_SLOT_COUNT> rings;
    return rings[static_cast<std::size_t>(slot)];
}

TraceRing& TraceTap::OwnRing() {
    MutexLock lock(ownMutex_);
    // Later calls leave the tap pointed wherever it is.
    if (own_ == nullptr) {
        own_ = std::make_unique<TraceRing>();
        Feed(own_.get());
    }
    return *own_;
}

}  // namespace dalvex
