// The byte link between a decoder and its scale.
//
// Every transport (a serial port, a TCP connection, the scripted links of the tests) is a
// Link. Decoders never see it: they are handed a Channel (channel.h) over the link they read.
#pragma once

#include <cstdint>
#include <string>

namespace dalvex {

struct LineSettings;
class TraceTap;

class Link {
  public:
    virtual ~Link() = default;

    // Reads up to `count` bytes into `buffer` and stores in `got` how many arrived. A serial
    // link returns as soon as `count` bytes are in, or after its total time-out (300 ms plus
    // 1 ms per requested byte) with whatever arrived, possibly nothing: both are true.
    // False means the link failed or was closed. The buffer is not terminated.
    virtual bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) = 0;

    // Takes up to `count` bytes that have already arrived, without waiting; `got` may be 0.
    // False means the link failed or was closed. A link that cannot tell what has arrived
    // takes nothing (its next Read waits for them).
    virtual bool ReadArrived(uint8_t* /*buffer*/, uint32_t /*count*/, uint32_t& got) {
        got = 0;
        return true;
    }

    // Writes `count` bytes and stores in `written` how many the link accepted; a serial link
    // that cannot take them all gives up after its write time-out (300 ms plus 1 ms per byte)
    // and is still true. False means the link failed or was closed.
    virtual bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) = 0;

    // Closes the link. Idempotent and callable from any thread: a Read or Write blocked in
    // another thread returns false at once, and every later call fails.
    virtual void Close() = 0;

    // Serial lines only: stores the line's present speed in bit/s in `baud`. False for a link
    // without a line speed (a TCP connection) or when the speed cannot be read.
    virtual bool LineSpeed(int32_t& /*baud*/) { return false; }

    // Serial lines only: applies `settings` to the open line in place, as a reopen of the
    // port with those settings would, on the same descriptor and under the same exclusive
    // use; bytes received before the change are discarded. False for a link without a line
    // (a TCP connection), a closed link, or settings the line refuses.
    virtual bool ChangeLine(const LineSettings& /*settings*/) { return false; }

    // Serial lines only: true once the device has gone away under the open link (unplugged,
    // hung up, or its entry no longer leading to it). Every later call fails at once; only a
    // new open of the entry reaches the device again. A silent line is not gone.
    virtual bool DeviceGone() const { return false; }

    // Serial lines only: the absolute path of the entry the link was opened by; empty for
    // other links.
    virtual std::string Where() const { return {}; }

    // The tap that sees every byte the link reads and writes (byte_trace.h); null for a link
    // that is not traced.
    virtual TraceTap* Trace() { return nullptr; }
};

}  // namespace dalvex
