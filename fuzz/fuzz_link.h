// The link of the fuzz targets: a scale whose every answer the fuzzer's input decides.
//
// The input after the targets' own leading bytes is a script read front to back. Each Read
// takes one control byte: 0xFF makes the read fail (a link failure), 0xFE is a read time-out
// (nothing arrives and the decoder clock moves on by the serial read time-out), any other
// value k delivers the next min(k + 1, count) bytes of the script. Once the script is used up
// the line is silent: every read times out, so a decoder ends through its own time limits.
// Writes are accepted and dropped. A change of the line's speed succeeds or fails as the
// next script byte says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition/channel.h"
#include "acquisition/link.h"
#include "dalvex/Dalvex.h"

namespace dalvex::testing {
class FakeClock;
}

namespace dalvex::fuzz {

class FuzzLink final : public Link {
  public:
    FuzzLink(const uint8_t* data, std::size_t size, testing::FakeClock& clock)
        : data_(data), size_(size), clock_(clock) {}

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;
    void Close() override { closed_ = true; }

    // Reads performed so far, time-outs included.
    uint64_t Reads() const { return reads_; }

  private:
    bool NextByte(uint8_t& byte);
    void TimeOut(uint32_t count);

    const uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    testing::FakeClock& clock_;
    bool closed_ = false;
    uint64_t reads_ = 0;
};

// A FuzzLink and the channel decoders read it through.
struct FuzzChannel {
    FuzzChannel(const uint8_t* data, std::size_t size, testing::FakeClock& clock)
        : link(data, size, clock), line(link) {}
    FuzzChannel(const FuzzChannel&) = delete;
    FuzzChannel& operator=(const FuzzChannel&) = delete;

    FuzzLink link;
    Channel line;
};

// The catalogue's models, in model order: the first byte of a decoder
// fuzzer input picks one of them (modulo their number).
std::vector<int32_t> CatalogueModels();

}  // namespace dalvex::fuzz
