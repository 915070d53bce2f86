// Channel: the link a decoder reads, as the decoder sees it.
//
// A decoder is handed the channel of its call and does everything with its scale through it:
// read up to n bytes within the link's time-out, take the bytes that have already arrived,
// write bytes, and, on a serial line, read or change the line's speed and framing (the speed
// search of a scale that may be set to another rate). A decoder never learns what is behind
// it: a serial port, a TCP connection or a scripted link of the tests.
//
// Who builds one:
//  - an exported decoder entry resolves the client's HANDLE once (ForHandle); the link is held
//    for the call, and a link that fails because its device has gone reports why through the
//    error hook, since the client must attach the port again;
//  - a slot's reader hands its decoder its own link with its stop flag: once a stop has been
//    asked for, every call fails without reaching the link (the stop also closes the link,
//    which ends a call already blocked in it at once);
//  - tests and tools wrap a link they own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dalvex/Dalvex.h"

namespace dalvex {

class Link;
struct LineSettings;

class Channel {
  public:
    // A link used as is.
    explicit Channel(Link& link) : link_(&link) {}
    // A reader's link (null while it has none): every call fails once `stop` is true.
    Channel(Link* link, const std::atomic<bool>& stop) : link_(link), stop_(&stop) {}

    // The link behind a client's handle, held for the channel's lifetime; a channel whose
    // every call fails for a handle that is not open.
    static Channel ForHandle(HANDLE handle);

    // Reads up to `count` bytes (see Link::Read for the timing); `got` tells how many arrived.
    // False when the link failed or was closed, or the reader was stopped.
    bool Read(void* buffer, uint32_t count, uint32_t& got);
    // Takes up to `count` bytes that have already arrived, without waiting (Link::ReadArrived).
    bool ReadArrived(void* buffer, uint32_t count, uint32_t& got);
    // Writes `count` bytes; `written` (may be null) gets how many the link accepted.
    bool Write(const void* buffer, uint32_t count, uint32_t* written = nullptr);
    // The present speed of a serial line. False for a link without one (a TCP connection).
    bool LineSpeed(int32_t& baud);
    // Applies `settings` to a serial line in place, as a reopen of the port with them would
    // (Link::ChangeLine). False for a link without a line, or settings the line refuses.
    bool ChangeLine(const LineSettings& settings);

  private:
    Channel() = default;
    // The link to use, or null when the call must fail.
    Link* Usable() const;
    template <typename Transferring>
    bool Transfer(const void* buffer, uint32_t count, uint32_t* moved, Transferring transfer);

    std::shared_ptr<Link> held_;
    Link* link_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    bool reportsGoneDevice_ = false;
};

}  // namespace dalvex
