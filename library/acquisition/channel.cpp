#include "acquisition/channel.h"

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "acquisition/port_diagnosis.h"
#include "common/thread_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

Channel Channel::ForHandle(HANDLE handle) {
    Channel channel;
    channel.held_ = FindLink(handle);
    channel.link_ = channel.held_.get();
    channel.reportsGoneDevice_ = true;
    return channel;
}

Link* Channel::Usable() const {
    if (stop_ != nullptr && stop_->load(std::memory_order_acquire)) return nullptr;
    return link_;
}

template <typename Transferring>
bool Channel::Transfer(const void* buffer, uint32_t count, uint32_t* moved, Transferring transfer) {
    uint32_t n = 0;
    if (moved != nullptr) *moved = 0;
    if (buffer == nullptr && count != 0) return false;
    Link* link = Usable();
    if (link == nullptr) return false;
    const bool ok = transfer(*link, n);
    if (moved != nullptr) *moved = n;
    // A client driving a decoder itself learns from its thread's record why its port failed
    // when the device has gone: it must attach the port again. The decoder functions leave the
    // library-wide text alone. A reader reports that itself, and reopens the port.
    if (!ok && reportsGoneDevice_ && link->DeviceGone()) {
        SetThreadError(DALVEX_ERROR_PORT_GONE, kPortGoneText, DescribePortEntry(link->Where()));
    }
    return ok;
}

bool Channel::Read(void* buffer, uint32_t count, uint32_t& got) {
    return Transfer(buffer, count, &got, [&](Link& link, uint32_t& n) {
        return link.Read(static_cast<uint8_t*>(buffer), count, n);
    });
}

bool Channel::ReadArrived(void* buffer, uint32_t count, uint32_t& got) {
    return Transfer(buffer, count, &got, [&](Link& link, uint32_t& n) {
        return link.ReadArrived(static_cast<uint8_t*>(buffer), count, n);
    });
}

bool Channel::Write(const void* buffer, uint32_t count, uint32_t* written) {
    return Transfer(buffer, count, written, [&](Link& link, uint32_t& n) {
        return link.Write(static_cast<const uint8_t*>(buffer), count, n);
    });
}

bool Channel::LineSpeed(int32_t& baud) {
    Link* link = Usable();
    return link != nullptr && link->LineSpeed(baud);
}

bool Channel::ChangeLine(const LineSettings& settings) {
    Link* link = Usable();
    return link != nullptr && link->ChangeLine(settings);
}

}  // namespace dalvex
