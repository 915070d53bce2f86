// What a scripted line delivers to one decoder call: one entry per read, nullopt for a read
// that fails; the line is silent once the script is used up.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/link.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex::testing {

using LineScript = std::vector<std::optional<std::string>>;

inline void QueueScript(FakeLink& link, const LineScript& script) {
    for (const auto& read : script) {
        if (read) {
            link.QueueRead(*read);
        } else {
            link.QueueFailure();
        }
    }
}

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

}  // namespace dalvex::testing
