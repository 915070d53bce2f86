// Lines with a timing of their own, for the decoders' time-outs: one that never stops sending
// and one on which bytes arrive at set times. (A line scripted read by read is a FakeLink with
// a LineScript, support/fake_link.h.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/link.h"
#include "acquisition/serial_port.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex::testing {

// A line that never stops sending: every read brings `perRead` bytes of `noise` and moves
// the decoder clock on by `msPerRead`, as a babbling scale or one trickling a byte at a time
// would.
class BabblingLink final : public Link {
  public:
    BabblingLink(FakeClock& clock, char noise, uint32_t perRead, int64_t msPerRead)
        : clock_(clock), noise_(noise), perRead_(perRead), msPerRead_(msPerRead) {}

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        clock_.AdvanceMs(msPerRead_);
        got = count < perRead_ ? count : perRead_;
        std::memset(buffer, noise_, got);
        ++reads_;
        return true;
    }
    bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
        written = count;
        return true;
    }
    void Close() override {}
    int Reads() const { return reads_; }

  private:
    FakeClock& clock_;
    char noise_;
    uint32_t perRead_;
    int64_t msPerRead_;
    int reads_ = 0;
};

// A line on which bytes arrive at set times of the decoder clock: a read hands out what has
// arrived, and on a quiet line it takes the serial read time-out, moving the clock on by it.
// Writes are recorded and may schedule replies (e.g. an answer some seconds after a request).
class TimedLine final : public Link {
  public:
    explicit TimedLine(FakeClock& clock) : clock_(clock) {}

    // `bytes` arrive once the clock has run `atMs` milliseconds.
    void ArriveAt(int64_t atMs, std::string bytes) { pending_.push_back({atMs, std::move(bytes)}); }
    // Called with the bytes of every write.
    void OnWrite(std::function<void(const std::string& bytes, TimedLine& line)> handler) {
        onWrite_ = std::move(handler);
    }
    int64_t NowMs() const { return clock_.ElapsedMs(); }
    const std::string& Written() const { return written_; }

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (closed_) return false;
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->atMs > clock_.ElapsedMs()) continue;
            got = static_cast<uint32_t>(std::min<std::size_t>(count, it->bytes.size()));
            std::memcpy(buffer, it->bytes.data(), got);
            it->bytes.erase(0, got);
            if (it->bytes.empty()) pending_.erase(it);
            return true;
        }
        clock_.AdvanceMs(kReadTotalConstantMs + int64_t{count} * kReadTotalMultiplierMs);
        return true;
    }
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override {
        if (closed_) return false;
        const std::string bytes(reinterpret_cast<const char*>(buffer), count);
        written_ += bytes;
        written = count;
        if (onWrite_) onWrite_(bytes, *this);
        return true;
    }
    void Close() override { closed_ = true; }

  private:
    struct Arrival {
        int64_t atMs;
        std::string bytes;
    };
    FakeClock& clock_;
    std::vector<Arrival> pending_;
    std::string written_;
    std::function<void(const std::string&, TimedLine&)> onWrite_;
    bool closed_ = false;
};

}  // namespace dalvex::testing
