// ReadChannel / WriteChannel: the only way decoders reach their scale.
//
// A decoder is given the slot's serial handle and its slot number. Slot -1 (the exported
// decoder functions) always means the serial handle. A slot of 0 or more is routed through
// the reader thread that is calling: if that reader has been asked to stop, the call fails
// without touching any handle or socket (which may already belong to a newer reader of the
// same slot); if the reader's slot is configured for Ethernet, the call goes to its socket.
#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"

namespace dalvex {

class Link;
struct LineSettings;

// What a reader thread tells the routing about itself. A reader installs one for its own
// thread (ReaderScope) for as long as it runs decoders.
class ReaderRoute {
  public:
    virtual ~ReaderRoute() = default;
    // The slot this reader serves.
    virtual int Slot() const = 0;
    // True once the reader has been asked to stop; its link calls then fail.
    virtual bool StopRequested() const = 0;
    // The reader's network link, or null when the slot uses its serial port.
    virtual Link* NetworkLink() = 0;
};

// Installs `route` as the calling thread's reader for the scope's lifetime.
class ReaderScope {
  public:
    explicit ReaderScope(ReaderRoute* route);
    ~ReaderScope();
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

  private:
    ReaderRoute* previous_;
};

// Reads up to `count` bytes (see Link::Read for the timing); `bytesRead` (may be null) gets
// how many arrived.
bool ReadChannel(HANDLE handle, void* buffer, uint32_t count, uint32_t* bytesRead, int32_t slot);

// Takes up to `count` bytes that have already arrived on the link, without waiting
// (Link::ReadArrived), routed as ReadChannel routes; `bytesRead` may be 0.
bool ReadArrived(HANDLE handle, void* buffer, uint32_t count, uint32_t* bytesRead, int32_t slot);

// Writes `count` bytes; `bytesWritten` (may be null) gets how many went out.
bool WriteChannel(HANDLE handle, const void* buffer, uint32_t count, uint32_t* bytesWritten,
                  int32_t slot);

// The present speed of the serial line behind `handle`, routed as ReadChannel routes. False on
// an Ethernet slot, for a stopped reader, and when the link has no readable speed.
bool ChannelSpeed(HANDLE handle, int32_t slot, int32_t& baud);

// Applies `settings` to the serial line behind `handle` in place (Link::ChangeLine), routed as
// ReadChannel routes: an Ethernet slot or a stopped reader changes nothing and gets false.
bool ChangeChannelLine(HANDLE handle, int32_t slot, const LineSettings& settings);

}  // namespace dalvex
