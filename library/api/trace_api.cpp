// The byte trace exports: switching a slot's or a port's trace on and off, and fetching its
// records (acquisition/byte_trace.h keeps them).
#include <memory>

#include "acquisition/byte_trace.h"
#include "acquisition/handle_table.h"
#include "api/export_guard.h"
#include "api/last_error.h"
#include "api/slot_number.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

// Stops the build if kSlotCount is ever given a value apart from the public header's.
static_assert(kSlotCount == DALVEX_SLOT_COUNT);

constexpr char kPortNotOpen[] = "A porta de comunicação não está aberta.";

// The traced link behind *handle, or null with the last-error text set.
std::shared_ptr<Link> TracedPort(HANDLE* handle) {
    // A null `handle` is never dereferenced; it ends in the same error as a handle with no link.
    // The shared_ptr returned keeps the link alive while the caller uses its trace.
    std::shared_ptr<Link> link = handle == nullptr ? nullptr : FindLink(*handle);
    if (link == nullptr || link->Trace() == nullptr) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, kPortNotOpen);
        return nullptr;
    }
    return link;
}

// A `room` of 0 passes, but `records` must be non-null even then.
bool CheckRecords(const DalvexTraceRecord* records, int32_t room) {
    if (records == nullptr) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, "Os parâmetros de saída não podem ser nulos.");
        return false;
    }
    if (room < 0) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, "O número de registros não pode ser negativo.");
        return false;
    }
    return true;
}

int32_t CopyRecords(const TraceRing& ring, uint64_t after, DalvexTraceRecord* records,
                    int32_t room) {
    // `room` must have passed CheckRecords: cast to unsigned, -1 would become 4294967295 and let
    // the copy run past the caller's array.
    return static_cast<int32_t>(ring.Copy(after, records, static_cast<uint32_t>(room)));
}

}  // namespace
}  // namespace dalvex

using namespace dalvex;

DALVEX_API bool WINAPI AtivaRastreio(int32_t slot, bool on) {
    return GuardExport(false, [&] {
        ClearErrorText();
        if (!CheckSlotNumber(slot)) return false;
        // No reader is looked up, so the trace can be switched while the slot is stopped.
        SlotTrace(slot).Switch(on);
        return true;
    });
}

// Leaves the last-error text alone unless it fails, as ObtemLeitura does: it is polled.
DALVEX_API int32_t WINAPI ObtemRastreio(int32_t slot, uint64_t after, DalvexTraceRecord* records,
                                        int32_t room) {
    return GuardExport(int32_t{-1}, [&]() -> int32_t {
        // The slot is checked first, so its error is the one reported when the records are wrong
        // too.
        if (!CheckSlotNumber(slot) || !CheckRecords(records, room)) return -1;
        return CopyRecords(SlotTrace(slot), after, records, room);
    });
}

DALVEX_API bool WINAPI AtivaRastreioPorta(HANDLE* handle, bool on) {
    return GuardExport(false, [&] {
        ClearErrorText();
        const std::shared_ptr<Link> link = TracedPort(handle);
        if (link == nullptr) return false;
        // TracedPort has already ruled out a null Trace().
        link->Trace()->OwnRing().Switch(on);
        return true;
    });
}

DALVEX_API int32_t WINAPI ObtemRastreioPorta(HANDLE* handle, uint64_t after,
                                             DalvexTraceRecord* records, int32_t room) {
    return GuardExport(int32_t{-1}, [&]() -> int32_t {
        // Checked before the handle: with null records and a closed port, the error names the
        // records. As in ObtemRastreio, success leaves the last-error text alone.
        if (!CheckRecords(records, room)) return -1;
        const std::shared_ptr<Link> link = TracedPort(handle);
        if (link == nullptr) return -1;
        return CopyRecords(link->Trace()->OwnRing(), after, records, room);
    });
}
