// Where the simulated scale meets its reader: a pseudo-terminal with a symlink standing in
// for a serial port, or a TCP listener on the loopback address. The main loop waits on the
// transport's descriptor, hands received bytes to the model's protocol and sends its frames
// back; it never needs to know which transport it drives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dalvex::sim {

class Transport {
  public:
    virtual ~Transport() = default;

    // Where to reach the scale, e.g. "COM1 -> /dev/pts/4" or "127.0.0.1:5001".
    virtual std::string Describe() const = 0;

    // Notices a reader that came or went since the last call (a pseudo-terminal cannot
    // report this through its descriptor). Called before every wait.
    virtual void Refresh() = 0;

    // The descriptor to wait on for input now, or -1 when there is none.
    virtual int WaitFd() const = 0;

    // Called when WaitFd() is readable: takes a new client, or returns the bytes that
    // arrived (possibly none, e.g. when the reader went away).
    virtual std::string OnReadable() = 0;

    // Whether a reader is there to receive frames.
    virtual bool HasPeer() const = 0;

    // Grows by one with each new reader, so that a conversation starts afresh.
    virtual uint64_t Session() const = 0;

    // Sends to the reader, if any. Bytes the reader does not take in time are dropped, as on
    // a serial line.
    virtual void Send(std::string_view bytes) = 0;

    // The speed in bit/s the reader set on its line, or 0 when the transport has none (TCP)
    // or it cannot be read.
    virtual int32_t LineSpeed() const { return 0; }
};

// A pseudo-terminal whose slave is in raw mode, reached through a symlink at `linkPath`.
// An existing entry there is refused (it may be another simulator's link, which this one would
// orphan, or a real port), unless `replace` is set and it is a symlink. The link is removed when
// the transport is destroyed (if it still points at this pseudo-terminal). Null with a reason in
// `error` on failure.
std::unique_ptr<Transport> OpenPtyTransport(const std::string& linkPath, bool replace,
                                            std::string& error);

// A listener on 127.0.0.1:`port` (0: any free port) serving one client at a time.
std::unique_ptr<Transport> OpenTcpTransport(int port, std::string& error);

}  // namespace dalvex::sim
