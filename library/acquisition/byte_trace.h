// The byte trace: what went over a link, read by read and write by write, kept for a client
// that asks for it (a technician's tool, the service's trace page).
//
// Every link implementation owns a TraceTap and hands it the bytes of every read and write
// (TraceTap::Read / TraceTap::Wrote), whatever the outcome of the call; a serial port hands
// each stretch of bytes as it comes off the line, so that its time is the time of arrival
// and not the end of a read that went on waiting for more. The tap feeds the
// TraceRing it has been pointed at: a slot's reader points the link it opens at the slot's
// ring (SlotTrace), a client that drives a decoder itself switches on the port's own ring
// (TraceTap::OwnRing). A ring records only while it is switched on; off (the default) a
// read or write costs one or two relaxed atomic loads and nothing else.
//
// A ring keeps the latest kTraceCapacity records; each record holds up to
// DALVEX_TRACE_DATA_SIZE bytes of one transfer (a longer one takes several records with the
// same time). Records are numbered 1, 2, 3... per ring, for as long as the ring exists, so a
// client that polls knows where it stopped and sees a gap when the ring wrapped meanwhile.
//
// Threads and ownership: the slot rings live as long as the library; a port's own ring lives
// with its link (the handle table's shared ownership keeps it for a fetch in progress). A
// ring's records and numbers are guarded by its mutex, held only to copy a record in or out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/thread_annotations.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

// The records a ring keeps before the oldest give way.
inline constexpr uint32_t kTraceCapacity = DALVEX_TRACE_CAPACITY;

enum class TraceDirection : int32_t {
    kRead = DALVEX_TRACE_READ,
    kWrite = DALVEX_TRACE_WRITE,
};

// Milliseconds on the steady clock, the time base of every record.
int64_t TraceClockMs();

class TraceRing {
  public:
    TraceRing() = default;
    TraceRing(const TraceRing&) = delete;
    TraceRing& operator=(const TraceRing&) = delete;

    // Switches recording on or off. Switching on a ring that was off empties it (numbering
    // goes on from where it was); switching off keeps the records for a later Copy.
    void Switch(bool on) EXCLUDES(mutex_);
    bool On() const { return on_.load(std::memory_order_relaxed); }

    // Appends `count` bytes of one transfer, when the ring is on.
    void Record(TraceDirection direction, const uint8_t* bytes, uint32_t count) EXCLUDES(mutex_);

    // Copies into `out` (room for `room` records) the oldest records kept whose number is
    // above `after`, in order; returns how many.
    uint32_t Copy(uint64_t after, DalvexTraceRecord* out, uint32_t room) const EXCLUDES(mutex_);

  private:
    std::atomic<bool> on_{false};
    mutable Mutex mutex_;
    // A circle of kTraceCapacity records, allocated when first switched on; the kept ones are
    // the `kept_` before `next_`.
    std::vector<DalvexTraceRecord> records_ GUARDED_BY(mutex_);
    uint32_t next_ GUARDED_BY(mutex_) = 0;
    uint32_t kept_ GUARDED_BY(mutex_) = 0;
    uint64_t sequence_ GUARDED_BY(mutex_) = 0;  // number of the latest record
};

// The ring of slot `slot` (0 to 7; the caller checks).
TraceRing& SlotTrace(int32_t slot);

// A link's side of the trace.
class TraceTap {
  public:
    // Points the tap at `ring` (a slot's, which outlives every link), or at nothing.
    void Feed(TraceRing* ring) { ring_.store(ring, std::memory_order_release); }

    // The link's own ring, created on first use, and fed from then on.
    TraceRing& OwnRing() EXCLUDES(ownMutex_);

    void Read(const uint8_t* bytes, uint32_t count) { Pass(TraceDirection::kRead, bytes, count); }
    void Wrote(const uint8_t* bytes, uint32_t count) { Pass(TraceDirection::kWrite, bytes, count); }

  private:
    void Pass(TraceDirection direction, const uint8_t* bytes, uint32_t count) {
        TraceRing* ring = ring_.load(std::memory_order_acquire);
        if (ring != nullptr && ring->On() && count != 0) ring->Record(direction, bytes, count);
    }

    std::atomic<TraceRing*> ring_{nullptr};
    Mutex ownMutex_;
    std::unique_ptr<TraceRing> own_ GUARDED_BY(ownMutex_);
};

// Hands the bytes a transfer moved to its tap when the transfer ends, on every way out of it:
// `moved` is read at the end of the scope.
class TracedTransfer {
  public:
    TracedTransfer(TraceTap& tap, TraceDirection direction, const uint8_t* bytes,
                   const uint32_t& moved)
        : tap_(tap), direction_(direction), bytes_(bytes), moved_(moved) {}
    ~TracedTransfer() {
        if (direction_ == TraceDirection::kRead) {
            tap_.Read(bytes_, moved_);
        } else {
            tap_.Wrote(bytes_, moved_);
        }
    }
    TracedTransfer(const TracedTransfer&) = delete;
    TracedTransfer& operator=(const TracedTransfer&) = delete;

  private:
    TraceTap& tap_;
    const TraceDirection direction_;
    const uint8_t* const bytes_;
    const uint32_t& moved_;
};

}  // namespace dalvex
