#include "acquisition/channel.h"

#include <memory>

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "acquisition/port_diagnosis.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

thread_local ReaderRoute* t_route = nullptr;

// The link a call on behalf of `slot` must use, or null when it must fail. `keepAlive`
// holds a serial link for the duration of the call.
Link* Route(HANDLE handle, int32_t slot, std::shared_ptr<Link>& keepAlive) {
    if (slot >= 0 && t_route != nullptr && t_route->Slot() == slot) {
        if (t_route->StopRequested()) return nullptr;
        if (Link* network = t_route->NetworkLink()) return network;
    }
    keepAlive = FindLink(handle);
    return keepAlive.get();
}

// A client driving a decoder itself (no reader) learns from its thread's record why its port
// failed when the device has gone: it must attach the port again. The decoder functions leave
// the library-wide text alone. A reader reports that itself, and reopens the port.
void ReportGoneDevice(const Link& link, int32_t slot) {
    if (slot < 0 && link.DeviceGone()) {
        SetThreadError(DALVEX_ERROR_PORT_GONE, kPortGoneText, DescribePortEntry(link.Where()));
    }
}

// One read or write of `count` bytes through the link routed for `slot`; `transfer` runs the
// link's operation and stores how many bytes it moved, which goes to `moved`.
template <typename Transferring>
bool Transfer(HANDLE handle, const void* buffer, uint32_t count, uint32_t* moved, int32_t slot,
              Transferring transfer) {
    uint32_t n = 0;
    if (moved != nullptr) *moved = 0;
    if (buffer == nullptr && count != 0) return false;
    std::shared_ptr<Link> keepAlive;
    Link* link = Route(handle, slot, keepAlive);
    if (link == nullptr) return false;
    const bool ok = transfer(*link, n);
    if (moved != nullptr) *moved = n;
    if (!ok) ReportGoneDevice(*link, slot);
    return ok;
}

}  // namespace

ReaderScope::ReaderScope(ReaderRoute* route) : previous_(t_route) { t_route = route; }

ReaderScope::~ReaderScope() { t_route = previous_; }

bool ReadChannel(HANDLE handle, void* buffer, uint32_t count, uint32_t* bytesRead, int32_t slot) {
    return Transfer(handle, buffer, count, bytesRead, slot, [&](Link& link, uint32_t& got) {
        return link.Read(static_cast<uint8_t*>(buffer), count, got);
    });
}

bool ReadArrived(HANDLE handle, void* buffer, uint32_t count, uint32_t* bytesRead, int32_t slot) {
    return Transfer(handle, buffer, count, bytesRead, slot, [&](Link& link, uint32_t& got) {
        return link.ReadArrived(static_cast<uint8_t*>(buffer), count, got);
    });
}

bool WriteChannel(HANDLE handle, const void* buffer, uint32_t count, uint32_t* bytesWritten,
                  int32_t slot) {
    return Transfer(handle, buffer, count, bytesWritten, slot, [&](Link& link, uint32_t& written) {
        return link.Write(static_cast<const uint8_t*>(buffer), count, written);
    });
}

bool ChannelSpeed(HANDLE handle, int32_t slot, int32_t& baud) {
    std::shared_ptr<Link> keepAlive;
    Link* link = Route(handle, slot, keepAlive);
    return link != nullptr && link->LineSpeed(baud);
}

bool ChangeChannelLine(HANDLE handle, int32_t slot, const LineSettings& settings) {
    std::shared_ptr<Link> keepAlive;
    Link* link = Route(handle, slot, keepAlive);
    return link != nullptr && link->ChangeLine(settings);
}

}  // namespace dalvex
