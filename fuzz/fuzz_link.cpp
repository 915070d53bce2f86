/*
 * Plays the fuzzer's input back as link traffic: control bytes and payload share one cursor,
 * next_, which only moves forward, and a time-out advances the fake clock instead of waiting.
 */
#include "fuzz_link.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "acquisition/serial_port.h"
#include "decoders/model_catalog.h"
#include "support/fake_clock.h"

namespace dalvex::fuzz {
namespace {

constexpr uint8_t kFail = 0xFF;
constexpr uint8_t kTimeOut = 0xFE;

}  // namespace

bool FuzzLink::NextByte(uint8_t& byte) {
    if (next_ >= size_) return false;
    byte = data_[next_++];
    return true;
}

void FuzzLink::TimeOut(uint32_t count) {
    // The simulated wait grows with the bytes asked for; the cast makes the product 64-bit.
    clock_.AdvanceMs(kReadTotalConstantMs + static_cast<int64_t>(count) * kReadTotalMultiplierMs);
}

bool FuzzLink::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    ++reads_;
    if (closed_) return false;
    uint8_t control = 0;
    if (!NextByte(control) || control == kTimeOut) {
        TimeOut(count);
        return true;
    }
    if (control == kFail) return false;
    const std::size_t wanted = std::min<std::size_t>(std::size_t{control} + 1, count);
    // Since next_ never passes size_, the subtraction cannot wrap. Control 4 with count 3 and two
    // bytes left delivers 2; a control byte ending the script gives a successful read of 0.
    got = static_cast<uint32_t>(std::min(wanted, size_ - next_));
    std::memcpy(buffer, data_ + next_, got);
    next_ += got;
    return true;
}

bool FuzzLink::Write(const uint8_t* /*buffer*/, uint32_t count, uint32_t& written) {
    written = closed_ ? 0 : count;
    return !closed_;
}

std::vector<int32_t> CatalogueModels() {
    std::vector<int32_t> models;
    for (int32_t model = 0; model < kModelCount; ++model) {
        if (FindModel(model) != nullptr) models.push_back(model);
    }
    return models;
}

}  // namespace dalvex::fuzz
