/*
 * Plays a queue of scripted steps to whoever reads the link and hands each write to a test's
 * handler, which can queue the reply that the next read finds. One mutex guards the script, the
 * record of writes and the line speed, while the clock and the handler are used outside it. Once
 * closed, the link refuses reads, writes and line calls for good, even with steps still queued.
 */
#include "support/fake_link.h"

#include <algorithm>
#include <cstring>

#include "acquisition/handle_table.h"
#include "acquisition/serial_port.h"
#include "support/fake_clock.h"

namespace dalvex::testing {

void FakeLink::QueueRead(std::string bytes) {
    std::lock_guard lock(mutex_);
    script_.push_back({std::move(bytes), false});
}

void FakeLink::QueueFailure() {
    std::lock_guard lock(mutex_);
    script_.push_back({{}, true});
}

void FakeLink::OnWrite(std::function<void(const std::string&, FakeLink&)> handler) {
    std::lock_guard lock(mutex_);
    onWrite_ = std::move(handler);
}

std::string FakeLink::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

int FakeLink::ReadCalls() const {
    std::lock_guard lock(mutex_);
    return readCalls_;
}

bool FakeLink::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    bool silent = false;
    {
        std::lock_guard lock(mutex_);
        ++readCalls_;
        if (closed_) return false;
        if (script_.empty()) {
            silent = true;
        } else {
            Step& step = script_.front();
            // A failure step is used up by one Read, so the Read after it goes on with the script.
            if (step.fail) {
                script_.pop_front();
                return false;
            }
            got = static_cast<uint32_t>(std::min<std::size_t>(count, step.bytes.size()));
            std::memcpy(buffer, step.bytes.data(), got);
            step.bytes.erase(0, got);
            // With "ABCDE" queued, a Read of 2 takes "AB" and marks the step begun; ReadArrived
            // may then take "CDE", which removes the step.
            step.begun = true;
            if (step.bytes.empty()) script_.pop_front();
        }
    }
    // Only an exhausted script moves the clock; a queued empty chunk also reads as 0 bytes but
    // costs no time.
    if (silent && clock_ != nullptr) {
        clock_->AdvanceMs(kReadTotalConstantMs +
                          static_cast<int64_t>(count) * kReadTotalMultiplierMs);
    }
    return true;
}

bool FakeLink::ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // A chunk no Read has begun, or a queued failure, has not arrived yet: it stays for the next
    // Read.
    if (script_.empty() || !script_.front().begun) return true;
    Step& step = script_.front();
    got = static_cast<uint32_t>(std::min<std::size_t>(count, step.bytes.size()));
    std::memcpy(buffer, step.bytes.data(), got);
    step.bytes.erase(0, got);
    if (step.bytes.empty()) script_.pop_front();
    return true;
}

bool FakeLink::Write(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    std::function<void(const std::string&, FakeLink&)> handler;
    const std::string bytes(reinterpret_cast<const char*>(buffer), count);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        written_ += bytes;
        handler = onWrite_;
    }
    written = count;
    // Runs on a copy with the mutex released, because a handler that calls QueueRead or Written
    // locks it again and would deadlock.
    if (handler) handler(bytes, *this);
    return true;
}

void FakeLink::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void FakeLink::SetSerialSpeed(int32_t baud) {
    std::lock_guard lock(mutex_);
    speed_ = baud;
}

int32_t FakeLink::Speed() const {
    std::lock_guard lock(mutex_);
    return speed_;
}

std::vector<int32_t> FakeLink::SpeedChanges() const {
    std::lock_guard lock(mutex_);
    return speedChanges_;
}

bool FakeLink::LineSpeed(int32_t& baud) {
    std::lock_guard lock(mutex_);
    if (closed_ || speed_ == 0) return false;
    baud = speed_;
    return true;
}

bool FakeLink::ChangeLine(const LineSettings& settings) {
    std::lock_guard lock(mutex_);
    // A refused change leaves both the speed and the recorded list as they were.
    if (closed_ || speed_ == 0 || !ValidLineSettings(settings)) return false;
    speed_ = settings.baud;
    speedChanges_.push_back(settings.baud);
    return true;
}

// The members initialise in declaration order, so link must stay declared before handle and line,
// which are built from it.
ScriptedChannel::ScriptedChannel(FakeClock* clock)
    : link(std::make_shared<FakeLink>(clock)), handle(RegisterLink(link)), line(*link) {}

ScriptedChannel::~ScriptedChannel() { CloseLink(handle); }

}  // namespace dalvex::testing
