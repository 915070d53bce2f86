// The receive loop of the decoders, run from a format's reading policy.
//
// A decoder describes how its scale is read as a ReadPolicy: one of a few modes, each a type
// holding only what that mode needs (how many bytes a read asks for, where a frame starts and
// how long it is, which frame of a burst counts, how many reads, attempts or seconds a call
// may take, when it pauses), and hands ReadFrame its pure parse. Where a frame is and whether
// it is whole (the framing verdict) is told apart from what it says (the parse's result): the
// engine only parses a frame the framing found whole. The loops, the buffer that carries the
// start of a frame from one read to the next, and the clearing of the caller's texts are
// written once, here. CheckPolicy rejects at compile time a policy whose numbers cannot work.
//
// Bytes are only ever those received during the call: nothing is read from before the
// buffer's start or past its end, and no byte of an earlier call is kept. A failing link ends
// the call at once: on a network slot every further read would be a new connection attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "acquisition/channel.h"
#include "dalvex/Dalvex.h"
#include "decoders/reading_texts.h"

namespace dalvex {

// The bytes one call of a decoder has received so far, followed by a NUL that is not
// counted (so that a text conversion stops at the end of what was received).
class FrameWindow {
  public:
    // The most bytes a window may hold.
    static constexpr std::size_t kMaxCapacity = 320;

    // A window of `capacity` bytes (at most kMaxCapacity).
    explicit FrameWindow(std::size_t capacity);

    // Reads up to `ask` bytes (fewer when the window has less room) and appends them. False
    // when the link failed; `got` tells how many bytes arrived (possibly 0).
    bool Append(Channel& channel, std::size_t ask, uint32_t& got);
    // Appends the bytes that have already arrived, as many as the window has room for,
    // without waiting. False when the link failed.
    bool AppendArrived(Channel& channel, uint32_t& got);

    std::string_view View() const { return {bytes_, size_}; }
    std::size_t Capacity() const { return capacity_; }
    const char* Data() const { return bytes_; }
    std::size_t Size() const { return size_; }

    // Drops the first `count` bytes (all of them when count is larger).
    void DropFront(std::size_t count);
    // Keeps only the last `count` bytes.
    void KeepLast(std::size_t count);
    void Clear();

  private:
    char bytes_[kMaxCapacity + 1] = {};
    std::size_t size_ = 0;
    std::size_t capacity_;
};

// What the framing of a format finds among bytes received: more bytes are needed (at least
// `missing` more, when the framing can tell; 0 when it cannot), there is no frame here, or a
// frame of `length` bytes starts at `at` (kToTheEnd: it runs to the end of what was
// received).
struct FrameVerdict {
    enum class Kind : uint8_t { kNeedMore, kNoFrame, kFrame };
    static constexpr std::size_t kToTheEnd = std::string_view::npos;

    Kind kind = Kind::kNeedMore;
    std::size_t at = 0;
    std::size_t length = kToTheEnd;
    std::size_t missing = 0;

    static constexpr FrameVerdict NeedMore(std::size_t missing = 0) {
        return {Kind::kNeedMore, 0, kToTheEnd, missing};
    }
    static constexpr FrameVerdict NoFrame() { return {Kind::kNoFrame}; }
    static constexpr FrameVerdict Frame(std::size_t at, std::size_t length = kToTheEnd) {
        return {Kind::kFrame, at, length};
    }
    constexpr bool IsFrame() const { return kind == Kind::kFrame; }
};

// A framing function: the verdict over bytes received.
using Framing = FrameVerdict (*)(std::string_view bytes);

// The framing of frames of a fixed `Length` from their first byte.
template <std::size_t Length>
constexpr FrameVerdict FixedLength(std::string_view bytes) {
    return bytes.size() < Length ? FrameVerdict::NeedMore() : FrameVerdict::Frame(0, Length);
}

// A call's budget: a number of reads, or whole seconds on the decoders' clock (a call always
// makes one read, then reads on while time is left).
struct Reads {
    int count = 0;
};
struct Seconds {
    int count = 0;
};
using ListenBudget = std::variant<Reads, Seconds>;

// Which of several complete frames received together counts.
enum class FramePick : uint8_t { kFirst, kNewest };

// How a call that listens fills its window: the bytes asked per read and the bytes kept
// beyond a read (room for the start of a frame carried to the next read), the budget, the
// pauses before every read, after a read that brought no byte and after a read whose bytes
// gave no reading.
struct Listening {
    std::size_t readSize = 0;
    std::size_t keep = 0;
    ListenBudget budget = Reads{};
    int pauseBeforeReadMs = 0;
    int pauseAfterEmptyMs = 0;
    int pauseAfterMissMs = 0;
    // A read that brings no byte drops the start of a frame kept from the read before: bytes
    // that a pause of the line separates are never joined into one frame.
    bool emptyReadDropsKept = false;
    // A failed read counts as one that brought nothing (its pause included): the call goes
    // on to its next read instead of ending.
    bool retryFailedReads = false;
};

// Frames of a fixed length from a start text to an end byte, listened to: a frame is whole
// when its last byte is the end byte; the first or the newest of a run of whole frames is
// parsed; a frame begun at the end of the bytes is kept for the next read.
struct EndByteFrames {
    Listening listen;
    std::string_view start = {};
    std::size_t length = 0;
    char end = 0;
    // Only the frame at the first start text is looked at: a start byte may also stand
    // inside a frame, so one found after a broken frame is no frame's start.
    bool firstStartOnly = false;
    FramePick pick = FramePick::kFirst;
    // The received bytes are searched as text: the search for a start ends at the first NUL.
    bool textSearch = false;
    // A parse result that drops the frame (with the texts it wrote) and reads on, instead of
    // ending the call.
    std::optional<int> readOnAfter = std::nullopt;
    // A scale that streams its frames: a read asks only for the bytes that complete the frame
    // begun (one frame when none is), and the bytes that have already arrived are then taken
    // too. A call thus ends as soon as a frame is in, and a backlog is read to its newest
    // frame (a backlog beyond the window keeps its newest bytes).
    bool stream = false;
};

// Frames from a start text whose length the framing tells from their first bytes, listened
// to: `frame` judges the bytes from the first start on (its verdict's `at` is 0).
struct MeasuredFrames {
    Listening listen;
    std::string_view start = {};
    Framing frame = nullptr;
};

// Frames of a fixed length with no start byte, listened to: `frame` finds the frame to parse
// among the bytes received.
struct LocatedFrames {
    Listening listen;
    Framing frame = nullptr;
    std::size_t length = 0;
    std::optional<int> readOnAfter = std::nullopt;
};

// A frame collected byte by byte, from a start byte to the next end byte: a start byte always
// starts the frame anew (so the rest of a broken frame never joins the next one), bytes
// before the first start are noise, and `maxLength` bytes without an end byte end the
// attempt. Each attempt sends the request, if any, and waits `seconds`.
struct CollectedFrames {
    int attempts = 0;
    int seconds = 0;
    std::string_view request = {};
    int pauseAfterRequestMs = 0;
    char start = 0;
    char end = 0;
    std::size_t maxLength = 0;
    // A state that a byte tells by itself when no frame ends in time (none: nullopt).
    std::optional<int> (*byteState)(char byte) = nullptr;
    // A reading in motion puts back what the caller's texts held before the call.
    bool restoreOnMotion = false;
};

// A request answered in one piece: each attempt drops what arrived before it, sends the
// request and gathers what arrives,
// from an empty buffer, for `seconds`; `answer` judges what has arrived. A read asks for the
// bytes the answer is still missing when the framing tells how many (so that it ends as soon
// as the answer is in, not at the line's time-out), otherwise for `readSize`; an answer that
// is arriving when the time runs out gets one more read of what it lacks. Silence ends the
// call; an answer whose parse refuses it (kReadRejected), one the framing finds no frame, or
// a full buffer without an answer, asks again.
struct Answers {
    int attempts = 0;
    int seconds = 0;
    std::string_view request = {};
    int pauseAfterRequestMs = 0;
    std::size_t readSize = 0;
    std::size_t keep = 0;
    Framing answer = nullptr;
    bool restoreOnMotion = false;
};

// A scale that prints bursts of text: the first read waits up to `firstByteSeconds` for a
// burst to begin; reads go on while each brings bytes, the window has room for a whole read
// and less than `burstSeconds` have passed since the burst began; the parse is given the
// whole burst, once.
struct Bursts {
    std::size_t readSize = 0;
    std::size_t keep = 0;
    int firstByteSeconds = 0;
    int burstSeconds = 0;
};

// The read of a format is written by hand (a speed search, a price exchange, texts put back
// after the call): the engine has no policy for it.
struct OwnRead {};

using ReadMode = std::variant<OwnRead, EndByteFrames, MeasuredFrames, LocatedFrames,
                              CollectedFrames, Answers, Bursts>;

// How one scale is read.
struct ReadPolicy {
    ReadMode mode = OwnRead{};
    // Texts of a format's read that a call does not clear: they keep what they held until a
    // frame's parse writes them (a format whose frames do not always carry them).
    uint32_t keptTexts = 0;
};

// The policy of a scale that streams frames of `length` bytes from `start` to `end`: reads of
// up to 200 bytes that stop at the end of the frame begun, four reads a call, 10 ms after a
// read that brought nothing, the newest whole frame of a backlog.
constexpr EndByteFrames StreamedFrames(std::string_view start, std::size_t length, char end) {
    return {
        .listen = {.readSize = 200, .keep = length, .budget = Reads{4}, .pauseAfterEmptyMs = 10},
        .start = start,
        .length = length,
        .end = end,
        .pick = FramePick::kNewest,
        .stream = true};
}

namespace detail {

// Stops a constant evaluation with the reason in the compiler's message.
inline void PolicyFault(const char* /*why*/) {}

constexpr bool Check(bool ok, const char* why) {
    if (!ok) PolicyFault(why);  // not a constant expression: the build fails here
    return ok;
}

constexpr bool CheckListening(const Listening& l, std::size_t frameLength) {
    const int budget = std::visit([](auto b) { return b.count; }, l.budget);
    return Check(l.readSize > 0, "a read must ask for bytes") &&
           Check(l.readSize + l.keep <= FrameWindow::kMaxCapacity, "the window is too large") &&
           Check(frameLength <= l.readSize + l.keep, "the window cannot hold a frame") &&
           Check(budget > 0, "a call must be allowed a read") &&
           Check(l.pauseBeforeReadMs >= 0 && l.pauseAfterEmptyMs >= 0 && l.pauseAfterMissMs >= 0,
                 "a pause cannot be negative");
}

constexpr bool CheckMode(const OwnRead&) { return true; }

constexpr bool CheckMode(const EndByteFrames& m) {
    return Check(!m.start.empty(), "a frame needs a start text") &&
           Check(m.length > m.start.size(), "a frame must be longer than its start") &&
           CheckListening(m.listen, m.length) &&
           Check(!m.stream || 2 * m.length - 1 <= m.listen.readSize + m.listen.keep,
                 "a stream's window must hold two frames but one byte");
}

constexpr bool CheckMode(const MeasuredFrames& m) {
    return Check(!m.start.empty(), "a frame needs a start text") &&
           CheckListening(m.listen, m.start.size());
}

constexpr bool CheckMode(const LocatedFrames& m) {
    return Check(m.length > 0, "a frame needs a length") && CheckListening(m.listen, m.length);
}

constexpr bool CheckMode(const CollectedFrames& m) {
    return Check(m.attempts > 0 && m.seconds > 0, "a call must be allowed an attempt") &&
           Check(m.start != m.end, "a frame's start and end bytes must differ") &&
           Check(m.maxLength > 1 && m.maxLength <= FrameWindow::kMaxCapacity,
                 "a collected frame must fit the buffer") &&
           Check(m.pauseAfterRequestMs >= 0, "a pause cannot be negative");
}

constexpr bool CheckMode(const Answers& m) {
    return Check(m.attempts > 0 && m.seconds > 0, "a call must be allowed an attempt") &&
           Check(m.readSize > 0, "a read must ask for bytes") &&
           Check(m.readSize + m.keep <= FrameWindow::kMaxCapacity, "the window is too large") &&
           Check(m.pauseAfterRequestMs >= 0, "a pause cannot be negative");
}

constexpr bool CheckMode(const Bursts& m) {
    return Check(m.readSize > 0, "a read must ask for bytes") &&
           Check(m.readSize + m.keep <= FrameWindow::kMaxCapacity, "the window is too large") &&
           Check(m.firstByteSeconds > 0 && m.burstSeconds > 0, "a burst needs its seconds");
}

}  // namespace detail

// True for a policy whose numbers can work; evaluated at compile time (the engine's decoders
// static_assert it), a policy that cannot work stops the build with the reason.
constexpr bool CheckPolicy(const ReadPolicy& policy) {
    return std::visit([](const auto& mode) { return detail::CheckMode(mode); }, policy.mode);
}

// A reference to a parse of one frame (its bytes from the first on, up to the end of the
// frame the framing found, or of what was received); the result is a reading code.
class FrameParseRef {
  public:
    template <typename F>
    FrameParseRef(const F& parse)  // NOLINT: built implicitly from a lambda
        : object_(&parse), call_([](const void* object, std::string_view frame) {
              return (*static_cast<const F*>(object))(frame);
          }) {}

    int operator()(std::string_view frame) const { return call_(object_, frame); }

  private:
    const void* object_;
    int (*call_)(const void*, std::string_view);
};

// How a call of ReadFrame ended: with the result of a parse, when its time or reads ran out
// without a frame, when every answer was unusable (answer reads), or on a failing link.
enum class ReadEnd : uint8_t { kReading, kSilence, kRefused, kLinkFailed };

// Clears `texts`, then reads frames from `channel` as `policy` says until one gives a reading
// or the budget is spent (result 0). `end`, when given, tells how the call ended. A policy
// of a read written by hand reads nothing (result 0).
int ReadFrame(Channel& channel, const ReadPolicy& policy, const CallerTexts& texts,
              FrameParseRef parse, ReadEnd* end = nullptr);

}  // namespace dalvex
