#include "decoders/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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

void Pause(int milliseconds) {
    if (milliseconds > 0) Clock().SleepMs(milliseconds);
}

// The bytes of the frame a verdict found.
std::string_view FrameOf(std::string_view bytes, const FrameVerdict& verdict) {
    return bytes.substr(verdict.at, verdict.length);
}

// Whether the parse of a frame ends the call; a frame whose result reads on is dropped with
// the texts it wrote, and what follows it may begin the next one.
Look Parsed(FrameWindow& window, const std::optional<int>& readOnAfter, const CallerTexts& texts,
            int result, std::size_t frameEnd) {
    if (!readOnAfter || result != *readOnAfter) return {true, result};
    texts.Clear();
    window.DropFront(frameEnd);
    return {};
}

// A frame of fixed length is whole when its last byte is the end byte.
Look LookAt(FrameWindow& window, const EndByteFrames& mode, const CallerTexts& texts,
            FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const auto complete = [&](std::size_t at) {
        const std::size_t last = at + mode.length - 1;
        return last < bytes.size() && bytes[last] == mode.end;
    };
    // Where starts are looked for: up to the first NUL when the bytes are searched as text.
    const std::string_view searched = mode.textSearch ? bytes.substr(0, bytes.find('\0')) : bytes;
    const auto findStart = [&](std::size_t from) { return searched.find(mode.start, from); };
    // The first start of a complete frame; a start byte in noise before it is passed over,
    // unless only the first start counts.
    std::size_t current = findStart(0);
    while (current != kNone && !complete(current) && !mode.firstStartOnly) {
        current = findStart(current + 1);
    }
    if (current == kNone || !complete(current)) {
        // Keep a frame that has begun but not ended, for the next read.
        const std::size_t last = mode.firstStartOnly ? current : searched.rfind(mode.start);
        if (last == kNone || bytes.size() - last >= mode.length) {
            window.Clear();
        } else {
            window.DropFront(last);
        }
        return {};
    }
    if (mode.pick == FramePick::kNewest) {
        // Follow the run of complete frames to the newest one; the next start is looked for
        // after the current frame, since a start byte may stand inside a frame.
        for (std::size_t next = findStart(current + mode.length); next != kNone && complete(next);
             next = findStart(next + mode.length)) {
            current = next;
        }
    }
    const Look look = Parsed(window, mode.readOnAfter, texts, parse(bytes.substr(current)), 0);
    if (!look.done) window.Clear();
    return look;
}

// The framing judges the frame from the first start on.
Look LookAt(FrameWindow& window, const MeasuredFrames& mode, const CallerTexts& /*texts*/,
            FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const std::size_t at = bytes.find(mode.start);
    if (at == kNone) {
        // The end of the bytes may be the beginning of a start text.
        window.KeepLast(mode.start.size() - 1);
        return {};
    }
    const std::string_view from = bytes.substr(at);
    const FrameVerdict verdict = mode.frame(from);
    if (verdict.IsFrame()) return {true, parse(FrameOf(from, verdict))};
    if (verdict.kind == FrameVerdict::Kind::kNoFrame) {
        // Nothing from this start on is a frame: the next start may be.
        window.DropFront(at + mode.start.size());
    } else {
        window.DropFront(at);  // the frame is still arriving
    }
    return {};
}

// The framing finds the frame among the bytes.
Look LookAt(FrameWindow& window, const LocatedFrames& mode, const CallerTexts& texts,
            FrameParseRef parse) {
    const std::string_view bytes = window.View();
    const FrameVerdict verdict = mode.frame(bytes);
    if (verdict.IsFrame()) {
        const Look look = Parsed(window, mode.readOnAfter, texts, parse(FrameOf(bytes, verdict)),
                                 verdict.at + mode.length);
        if (look.done) return look;
    }
    // Only the end of the bytes can be the beginning of a frame still arriving.
    window.KeepLast(mode.length - 1);
    return {};
}

// What a read asks for: a streaming read the rest of the frame begun in the window, or one
// frame; any other read its read size.
std::size_t Ask(const FrameWindow& window, const EndByteFrames& mode) {
    if (!mode.stream) return mode.listen.readSize;
    const std::string_view bytes = window.View();
    if (!bytes.empty() && bytes.size() < mode.length && bytes.starts_with(mode.start)) {
        return mode.length - bytes.size();
    }
    return mode.length;
}

template <typename Mode>
std::size_t Ask(const FrameWindow& /*window*/, const Mode& mode) {
    return mode.listen.readSize;
}

// Takes what has already arrived. A backlog larger than the window keeps its newest bytes:
// two frames but one byte always hold a whole frame of a stream.
bool TakeArrived(Channel& channel, std::size_t frameLength, FrameWindow& window) {
    // A bound for a line that sends faster than it can be read.
    constexpr int kMostRounds = 64;
    for (int round = 0; round < kMostRounds; ++round) {
        if (window.Size() == window.Capacity()) window.KeepLast(2 * frameLength - 1);
        uint32_t got = 0;
        if (!window.AppendArrived(channel, got)) return false;
        if (got == 0 || window.Size() < window.Capacity()) break;
    }
    return true;
}

// The window modes: reads into one window until the framing finds a frame whose parse ends
// the call, or the budget is spent.
template <typename Mode>
int Listen(Channel& channel, const Mode& mode, const CallerTexts& texts, FrameParseRef parse,
           ReadEnd& end) {
    const Listening& listen = mode.listen;
    FrameWindow window(listen.readSize + listen.keep);
    const auto* seconds = std::get_if<Seconds>(&listen.budget);
    const WholeSeconds start = seconds != nullptr ? Clock().Now() : 0;
    const auto goOn = [&](int read) {
        if (seconds == nullptr) return read < std::get<Reads>(listen.budget).count;
        // A time budget always makes one read, then reads on while time is left.
        return read == 0 || Clock().Now() - start < seconds->count;
    };
    for (int read = 0; goOn(read); ++read) {
        Pause(listen.pauseBeforeReadMs);
        uint32_t got = 0;
        bool ok = window.Append(channel, Ask(window, mode), got);
        if constexpr (std::is_same_v<Mode, EndByteFrames>) {
            if (ok && got > 0 && mode.stream) ok = TakeArrived(channel, mode.length, window);
        }
        if (!ok && !listen.retryFailedReads) {
            end = ReadEnd::kLinkFailed;
            return kReadNothing;
        }
        if (got == 0) {
            // Nothing new: what is kept has been looked at already.
            if (listen.emptyReadDropsKept) window.Clear();
            Pause(listen.pauseAfterEmptyMs);
            continue;
        }
        const Look look = LookAt(window, mode, texts, parse);
        if (look.done) return look.result;
        Pause(listen.pauseAfterMissMs);
    }
    end = ReadEnd::kSilence;
    return kReadNothing;
}

// Sends the request, if any, and pauses after it.
void SendRequest(Channel& channel, std::string_view request, int pauseAfterMs) {
    if (request.empty()) return;
    channel.Write(request.data(), static_cast<uint32_t>(request.size()));
    Pause(pauseAfterMs);
}

// One frame from its start byte to its end byte, out of bytes received one at a time.
class Collector {
  public:
    enum class Step { kMore, kComplete, kOverflow };

    explicit Collector(const CollectedFrames& mode) : mode_(mode) {}

    Step Add(char byte) {
        if (byte == mode_.start) length_ = 0;
        if (length_ == 0 && byte != mode_.start) return Step::kMore;
        bytes_[length_++] = byte;
        if (byte == mode_.end) return Step::kComplete;
        if (length_ < mode_.maxLength && length_ < sizeof bytes_) return Step::kMore;
        length_ = 0;
        return Step::kOverflow;
    }

    std::string_view View() const { return {bytes_, length_}; }

  private:
    const CollectedFrames& mode_;
    char bytes_[FrameWindow::kMaxCapacity];
    std::size_t length_ = 0;
};

int Collect(Channel& channel, const CollectedFrames& mode, const CallerTexts& texts,
            FrameParseRef parse, ReadEnd& end) {
    const auto motion = [&](int result) {
        if (result == kReadInMotion && mode.restoreOnMotion) texts.Restore();
        return result;
    };
    for (int attempt = 0; attempt < mode.attempts; ++attempt) {
        SendRequest(channel, mode.request, mode.pauseAfterRequestMs);
        const WholeSeconds start = Clock().Now();
        std::optional<int> result;
        Collector frame(mode);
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
                result.reset();
                break;
            }
            if (mode.byteState != nullptr) {
                if (const std::optional<int> state = mode.byteState(byte)) result = motion(*state);
            }
        } while (Clock().Now() - start < mode.seconds);
        // A frame the parse refuses asks again.
        if (result && *result != kReadRejected) return *result;
    }
    end = ReadEnd::kSilence;
    return kReadNothing;
}

// Drops what arrived before a request (an answer that came after its call gave up, noise):
// the answer to the request then starts the window, and a read that stops at the answer's end
// never leaves the tail of one answer in front of the next. False when the link failed.
bool DropArrived(Channel& channel, FrameWindow& window) {
    // A bound for a line that sends faster than it can be read.
    constexpr int kMostRounds = 64;
    for (int round = 0; round < kMostRounds; ++round) {
        window.Clear();
        uint32_t got = 0;
        if (!window.AppendArrived(channel, got)) return false;
        if (got == 0) break;
    }
    window.Clear();
    return true;
}

int Answer(Channel& channel, const Answers& mode, const CallerTexts& texts, FrameParseRef parse,
           ReadEnd& end) {
    FrameWindow window(mode.readSize + mode.keep);
    for (int attempt = 0; attempt < mode.attempts; ++attempt) {
        if (!DropArrived(channel, window)) {
            end = ReadEnd::kLinkFailed;
            return kReadNothing;
        }
        SendRequest(channel, mode.request, mode.pauseAfterRequestMs);
        const WholeSeconds start = Clock().Now();
        window.Clear();
        int result = kReadRejected;  // refused, unless an answer says otherwise
        FrameVerdict verdict = mode.answer(window.View());
        bool lastRead = false;
        for (;;) {
            uint32_t got = 0;
            const std::size_t ask =
                verdict.missing > 0 ? std::min(verdict.missing, mode.readSize) : mode.readSize;
            if (!window.Append(channel, ask, got)) {
                end = ReadEnd::kLinkFailed;
                return kReadNothing;
            }
            verdict = mode.answer(window.View());
            if (verdict.IsFrame()) {
                result = parse(FrameOf(window.View(), verdict));
                break;
            }
            // No answer in what arrived, or a full buffer without one: ask again.
            if (verdict.kind == FrameVerdict::Kind::kNoFrame ||
                window.Size() == window.Capacity()) {
                break;
            }
            if (Clock().Now() - start >= mode.seconds) {
                // The seconds are whole: the limit may fall just after a read that brought
                // the start of an answer. An answer still arriving then gets one more read,
                // of the bytes it lacks.
                if (got == 0 || verdict.missing == 0 || lastRead) {
                    end = ReadEnd::kSilence;
                    return kReadNothing;
                }
                lastRead = true;
            }
        }
        if (result != kReadRejected) {
            if (result == kReadInMotion && mode.restoreOnMotion) texts.Restore();
            return result;
        }
    }
    end = ReadEnd::kRefused;
    return kReadNothing;
}

int Gather(Channel& channel, const Bursts& mode, FrameParseRef parse, ReadEnd& end) {
    FrameWindow window(mode.readSize + mode.keep);
    const auto read = [&](uint32_t& got) {
        if (window.Append(channel, mode.readSize, got)) return true;
        end = ReadEnd::kLinkFailed;
        return false;
    };
    const WholeSeconds start = Clock().Now();
    uint32_t got = 0;
    do {
        if (!read(got)) return kReadNothing;
        if (got == 0 && Clock().Now() - start >= mode.firstByteSeconds) {
            end = ReadEnd::kSilence;
            return kReadNothing;
        }
    } while (got == 0);
    // The rest of the burst; a line that never falls quiet ends it at the time limit.
    const WholeSeconds burst = Clock().Now();
    while (got > 0 && window.Size() + mode.readSize <= window.Capacity() &&
           Clock().Now() - burst < mode.burstSeconds) {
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
    return std::visit(
        [&](const auto& mode) -> int {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, OwnRead>) {
                how = ReadEnd::kSilence;
                return kReadNothing;
            } else if constexpr (std::is_same_v<Mode, CollectedFrames>) {
                return Collect(channel, mode, texts, parse, how);
            } else if constexpr (std::is_same_v<Mode, Answers>) {
                return Answer(channel, mode, texts, parse, how);
            } else if constexpr (std::is_same_v<Mode, Bursts>) {
                return Gather(channel, mode, parse, how);
            } else {
                return Listen(channel, mode, texts, parse, how);
            }
        },
        policy.mode);
}

}  // namespace dalvex
