#include "decoders/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "acquisition/channel.h"
#include "decoders/decoder_clock.h"

namespace dalvex {

FrameWindow::FrameWindow(std::size_t capacity) : capacity_(std::min(capacity, kMaxCapacity)) {}

bool FrameWindow::Append(Channel& channel, std::size_t ask, uint32_t& got) {
    got = 0;
    ask = std::min(ask, capacity_ - size_);
    if (!channel.Read(bytes_ + size_, static_cast<uint32_t>(ask), got)) {
        got = 0;
        return false;
    }
    if (got > ask) got = static_cast<uint32_t>(ask);  // never trust a count beyond the ask
    size_ += got;
    bytes_[size_] = '\0';
    return true;
}

bool FrameWindow::AppendArrived(Channel& channel, uint32_t& got) {
    got = 0;
    const std::size_t room = capacity_ - size_;
    if (!channel.ReadArrived(bytes_ + size_, static_cast<uint32_t>(room), got)) {
        got = 0;
        return false;
    }
    if (got > room) got = static_cast<uint32_t>(room);
    size_ += got;
    bytes_[size_] = '\0';
    return true;
}

void FrameWindow::DropFront(std::size_t count) {
    if (count >= size_) {
        Clear();
        return;
    }
    std::memmove(bytes_, bytes_ + count, size_ - count);
    size_ -= count;
    bytes_[size_] = '\0';
}

void FrameWindow::KeepLast(std::size_t count) {
    if (count < size_) DropFront(size_ - count);
}

void FrameWindow::Clear() {
    size_ = 0;
    bytes_[0] = '\0';
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What one look at the received bytes found.
struct Look {
    bool done = false;  // the call ends with `result`
    int result = kReadNothing;
};

// The parse decides whether the frame from the first start on is whole.
Look LookByParse(FrameWindow& window, const ReadPolicy& policy, FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const std::size_t at = bytes.find(policy.start);
    if (at == kNone) {
        // The end of the bytes may be the beginning of a start text.
        window.KeepLast(policy.start.size() - 1);
        return {};
    }
    const int result = parse(bytes.substr(at));
    if (result != kReadRejected) return {true, result};
    window.DropFront(at);  // the frame is still arriving
    return {};
}

// Whether the parse of a located frame ends the call.
Look Parsed(FrameWindow& window, const ReadPolicy& policy, const CallerTexts& texts, int result,
            std::size_t frameEnd) {
    if (result != policy.refusedResult || !policy.refusedReadsOn) return {true, result};
    // A refused frame leaves nothing behind; what follows it may begin the next one.
    texts.Clear();
    window.DropFront(frameEnd);
    return {};
}

// A frame of fixed length is whole when its last byte is the end byte.
Look LookByEndByte(FrameWindow& window, const ReadPolicy& policy, const CallerTexts& texts,
                   FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const auto complete = [&](std::size_t at) {
        const std::size_t last = at + policy.length - 1;
        return last < bytes.size() && bytes[last] == policy.end;
    };
    // Where starts are looked for: up to the first NUL when the bytes are searched as text.
    const std::string_view searched = policy.textSearch ? bytes.substr(0, bytes.find('\0')) : bytes;
    const auto findStart = [&](std::size_t from) { return searched.find(policy.start, from); };
    // The first start of a complete frame; a start byte in noise before it is passed over,
    // unless only the first start counts.
    std::size_t current = findStart(0);
    while (current != kNone && !complete(current) && !policy.firstStartOnly) {
        current = findStart(current + 1);
    }
    if (current == kNone || !complete(current)) {
        // Keep a frame that has begun but not ended, for the next read.
        const std::size_t last = policy.firstStartOnly ? current : searched.rfind(policy.start);
        if (last == kNone || bytes.size() - last >= policy.length) {
            window.Clear();
        } else {
            window.DropFront(last);
        }
        return {};
    }
    if (policy.pick == FramePick::kNewest) {
        // Follow the run of complete frames to the newest one; the next start is looked for
        // after the current frame, since a start byte may stand inside a frame.
        for (std::size_t next = findStart(current + policy.length); next != kNone && complete(next);
             next = findStart(next + policy.length)) {
            current = next;
        }
    }
    const Look look = Parsed(window, policy, texts, parse(bytes.substr(current)), 0);
    if (!look.done) window.Clear();
    return look;
}

// A locate function finds the frame.
Look LookByLocate(FrameWindow& window, const ReadPolicy& policy, const CallerTexts& texts,
                  FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const std::size_t at = policy.locate(bytes);
    if (at != kNone) {
        const Look look =
            Parsed(window, policy, texts, parse(bytes.substr(at)), at + policy.length);
        if (look.done) return look;
    }
    // Only the end of the bytes can be the beginning of a frame still arriving.
    window.KeepLast(policy.length - 1);
    return {};
}

// What a streaming read asks for: the rest of the frame begun in the window, or one frame.
std::size_t MissingBytes(const FrameWindow& window, const ReadPolicy& policy) {
    const std::string_view bytes = window.View();
    if (!bytes.empty() && bytes.size() < policy.length && bytes.starts_with(policy.start)) {
        return policy.length - bytes.size();
    }
    return policy.length;
}

// Takes what has already arrived. A backlog larger than the window keeps its newest bytes:
// two frames but one byte always hold a whole frame of a stream.
bool TakeArrived(Channel& channel, const ReadPolicy& policy, FrameWindow& window) {
    // A bound for a line that sends faster than it can be read.
    constexpr int kMostRounds = 64;
    for (int round = 0; round < kMostRounds; ++round) {
        if (window.Size() == window.Capacity()) window.KeepLast(2 * policy.length - 1);
        uint32_t got = 0;
        if (!window.AppendArrived(channel, got)) return false;
        if (got == 0 || window.Size() < window.Capacity()) break;
    }
    return true;
}

// Sends the request, if any, and pauses after it.
void SendRequest(Channel& channel, const ReadPolicy& policy) {
    if (policy.request.empty()) return;
    channel.Write(policy.request.data(), static_cast<uint32_t>(policy.request.size()));
    if (policy.pauseAfterRequestMs > 0) Clock().SleepMs(policy.pauseAfterRequestMs);
}

// One frame from its start byte to its end byte, out of bytes received one at a time.
class Collector {
  public:
    enum class Step { kMore, kComplete, kOverflow };

    explicit Collector(const ReadPolicy& policy) : policy_(policy) {}

    Step Add(char byte) {
        if (byte == policy_.start[0]) length_ = 0;
        if (length_ == 0 && byte != policy_.start[0]) return Step::kMore;
        bytes_[length_++] = byte;
        if (byte == policy_.end) return Step::kComplete;
        if (length_ < policy_.length && length_ < sizeof bytes_) return Step::kMore;
        length_ = 0;
        return Step::kOverflow;
    }

    std::string_view View() const { return {bytes_, length_}; }

  private:
    const ReadPolicy& policy_;
    char bytes_[FrameWindow::kMaxCapacity];
    std::size_t length_ = 0;
};

int Collect(Channel& channel, const ReadPolicy& policy, const CallerTexts& texts,
            FrameParseRef parse, ReadEnd& end) {
    const auto motion = [&](int result) {
        if (result == kReadInMotion && policy.restoreOnMotion) texts.Restore();
        return result;
    };
    for (int attempt = 0; attempt < policy.limit; ++attempt) {
        SendRequest(channel, policy);
        const WholeSeconds start = Clock().Now();
        int result = kReadRejected;
        Collector frame(policy);
        do {
            char byte = 0;
            uint32_t got = 0;
            if (!channel.Read(&byte, 1, got)) {
                end = ReadEnd::kLinkFailed;
                return kReadNothing;
            }
            if (got == 0) continue;
            const Collector::Step step = frame.Add(byte);
            if (step == Collector::Step::kComplete) {
                result = motion(parse(frame.View()));
                break;
            }
            if (step == Collector::Step::kOverflow) {
                result = kReadRejected;
                break;
            }
            if (policy.byteState != nullptr) {
                const int state = policy.byteState(byte);
                if (state != kReadRejected) result = motion(state);
            }
        } while (Clock().Now() - start < policy.seconds);
        if (result != kReadRejected) return result;
    }
    end = ReadEnd::kSilence;
    return kReadNothing;
}

int Answer(Channel& channel, const ReadPolicy& policy, FrameParseRef parse, ReadEnd& end) {
    FrameWindow window(policy.readSize + policy.keep);
    for (int attempt = 0; attempt < policy.limit; ++attempt) {
        SendRequest(channel, policy);
        const WholeSeconds start = Clock().Now();
        window.Clear();
        int result = kReadNothing;
        for (;;) {
            uint32_t got = 0;
            if (!window.Append(channel, policy.readSize, got)) {
                end = ReadEnd::kLinkFailed;
                return kReadNothing;
            }
            const std::size_t at = policy.locate(window.View());
            if (at != kNone) {
                result = parse(window.View().substr(at));
                break;
            }
            // A full buffer without an answer: ask again.
            if (window.Size() == policy.readSize + policy.keep) {
                result = kReadRejected;
                break;
            }
            if (Clock().Now() - start >= policy.seconds) {
                end = ReadEnd::kSilence;
                return kReadNothing;
            }
        }
        if (result != kReadRejected) return result;
    }
    end = ReadEnd::kRefused;
    return kReadNothing;
}

int Gather(Channel& channel, const ReadPolicy& policy, FrameParseRef parse, ReadEnd& end) {
    FrameWindow window(policy.readSize + policy.keep);
    const auto read = [&](uint32_t& got) {
        if (window.Append(channel, policy.readSize, got)) return true;
        end = ReadEnd::kLinkFailed;
        return false;
    };
    const WholeSeconds start = Clock().Now();
    uint32_t got = 0;
    do {
        if (!read(got)) return kReadNothing;
        if (got == 0 && Clock().Now() - start >= policy.limit) {
            end = ReadEnd::kSilence;
            return kReadNothing;
        }
    } while (got == 0);
    // The rest of the burst; a line that never falls quiet ends it at the time limit.
    const WholeSeconds burst = Clock().Now();
    while (got > 0 && window.Size() + policy.readSize <= window.Capacity() &&
           Clock().Now() - burst < policy.seconds) {
        if (!read(got)) return kReadNothing;
    }
    return parse(window.View());
}

}  // namespace

int ReadFrame(Channel& channel, const ReadPolicy& policy, const CallerTexts& texts,
              FrameParseRef parse, ReadEnd* end) {
    ReadEnd ignored = ReadEnd::kReading;
    ReadEnd& how = end != nullptr ? *end : ignored;
    how = ReadEnd::kReading;
    texts.Clear();
    if (policy.collect) return Collect(channel, policy, texts, parse, how);
    if (policy.burst) return Gather(channel, policy, parse, how);
    if (policy.answer) {
        const int result = Answer(channel, policy, parse, how);
        if (result == kReadInMotion && policy.restoreOnMotion) texts.Restore();
        return result;
    }
    FrameWindow window(policy.readSize + policy.keep);
    const WholeSeconds start = policy.budget == ReadBudget::kSeconds ? Clock().Now() : 0;
    const auto goOn = [&](int attempt) {
        if (policy.budget == ReadBudget::kAttempts) return attempt < policy.limit;
        // A time budget always makes one read, then reads on while time is left.
        return attempt == 0 || Clock().Now() - start < policy.limit;
    };
    const auto pause = [](int milliseconds) {
        if (milliseconds > 0) Clock().SleepMs(milliseconds);
    };
    for (int attempt = 0; goOn(attempt); ++attempt) {
        pause(policy.pauseBeforeReadMs);
        uint32_t got = 0;
        const std::size_t ask = policy.stream ? MissingBytes(window, policy) : policy.readSize;
        bool read = window.Append(channel, ask, got);
        if (read && got > 0 && policy.stream) read = TakeArrived(channel, policy, window);
        if (!read && !policy.retryFailedReads) {
            how = ReadEnd::kLinkFailed;
            return kReadNothing;
        }
        if (got == 0) {
            // Nothing new: what is kept has been looked at already.
            if (policy.emptyReadDropsKept) window.Clear();
            pause(policy.pauseAfterEmptyMs);
            continue;
        }
        Look look;
        if (policy.locate != nullptr) {
            look = LookByLocate(window, policy, texts, parse);
        } else if (policy.length == 0) {
            look = LookByParse(window, policy, parse);
        } else {
            look = LookByEndByte(window, policy, texts, parse);
        }
        if (look.done) return look.result;
        pause(policy.pauseAfterMissMs);
    }
    how = ReadEnd::kSilence;
    return kReadNothing;
}

}  // namespace dalvex
