// The receive loop of the decoders, run from a format's reading policy.
//
// A decoder describes how its scale is read (how many bytes a read asks for, how a frame is
// found among the bytes received, which frame of a burst counts, how many reads or seconds a
// call may take and when it pauses) as a ReadPolicy, and hands ReadFrame its pure parse. The
// loop, the buffer that carries the start of a frame from one read to the next, and the
// clearing of the caller's texts are written once, here.
//
// Bytes are only ever those received during the call: nothing is read from before the
// buffer's start or past its end, and no byte of an earlier call is kept. A failing link ends
// the call at once: on a network slot every further read would be a new connection attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Whether a call is bounded by a number of reads, by whole seconds on the decoders' clock,
// or by a number of attempts that each wait their own seconds for a frame.
enum class ReadBudget : uint8_t { kAttempts, kSeconds, kAttemptsOfSeconds };

// Which of several complete frames received together counts.
enum class FramePick : uint8_t { kFirst, kNewest };

// How one scale is read.
//
// A frame is found in one of three ways:
//  - a start text and no length: the parse is given everything from the first start on and
//    tells, by kReadRejected, that the frame is still arriving (it is then kept for the next
//    read); any other result ends the call;
//  - a start text, a fixed length and an end byte: a frame is complete when its last byte is
//    the end byte; the first or the newest of a run of complete frames is parsed; a frame
//    begun at the end of the bytes is kept for the next read;
//  - a locate function, for frames that have no start byte: it gives the start of the frame
//    to parse (of the fixed length).
// Or, for scales read byte by byte (collect): a frame runs from a start byte to the next end
// byte; a start byte always starts the frame anew (so the rest of a broken frame never joins
// the next one), bytes before the first start are noise, and `length` bytes without an end
// byte end the attempt. Each attempt sends the request, if any, and waits `seconds`.
// Or, for a request answered in one piece (answer): each attempt sends the request and
// gathers what arrives, from an empty buffer, for `seconds`; the locate function tells where
// a whole answer starts (npos while none is in). Silence ends the call; an answer whose parse
// gives kReadRejected, or a full buffer without an answer, asks again.
// Or, for a scale that prints bursts of text (burst): the first read waits up to `limit`
// seconds for a burst to begin; reads go on while each brings bytes, the window has room for
// a whole read and less than `seconds` have passed since the burst began; the parse is given
// the whole burst, once.
// With a fixed length, a parse that gives `refusedResult` ends the call unless
// refusedReadsOn is set: the frame is then dropped (with the texts it wrote) and the call
// reads on.
struct ReadPolicy {
    // Bytes asked per read.
    std::size_t readSize = 0;
    // Bytes kept beyond a read: room for the start of a frame carried to the next read.
    std::size_t keep = 0;
    ReadBudget budget = ReadBudget::kAttempts;
    // Reads, seconds or attempts per call.
    int limit = 0;
    // Seconds per attempt (kAttemptsOfSeconds).
    int seconds = 0;
    // Sent at the start of every attempt (kAttemptsOfSeconds), then the pause.
    std::string_view request = {};
    int pauseAfterRequestMs = 0;
    // Pauses before every read, after a read that brought no byte, and after a read whose
    // bytes gave no reading.
    int pauseBeforeReadMs = 0;
    int pauseAfterEmptyMs = 0;
    int pauseAfterMissMs = 0;
    // A read that brings no byte drops the start of a frame kept from the read before: bytes
    // that a pause of the line separates are never joined into one frame.
    bool emptyReadDropsKept = false;
    std::string_view start = {};
    std::size_t length = 0;
    char end = 0;
    // Only the frame at the first start text is looked at: a start byte may also stand
    // inside a frame, so one found after a broken frame is no frame's start.
    bool firstStartOnly = false;
    FramePick pick = FramePick::kFirst;
    std::size_t (*locate)(std::string_view bytes) = nullptr;
    bool refusedReadsOn = false;
    int refusedResult = kReadNothing;
    // Frames are collected byte by byte from `start` to `end`, at most `length` bytes.
    bool collect = false;
    // Answers are gathered whole, attempt by attempt (see above).
    bool answer = false;
    // A reading in motion puts back what the caller's texts held before the call (collected
    // frames and answers).
    bool restoreOnMotion = false;
    // For a collected frame: a state that a byte tells by itself when no frame ends in time
    // (kReadRejected: none).
    int (*byteState)(char byte) = nullptr;
    // The received bytes are searched as text: the search for a start ends at the first NUL.
    bool textSearch = false;
    // A failed read counts as one that brought nothing (its pause included): the call goes
    // on to its next read instead of ending.
    bool retryFailedReads = false;
    // A burst of text is gathered (see above).
    bool burst = false;
    // Texts of a format's read that a call does not clear: they keep what they held until a
    // frame's parse writes them (a format whose frames do not always carry them).
    uint32_t keptTexts = 0;
    // A scale that streams frames of fixed length: a read asks only for the bytes that
    // complete the frame begun (one frame when none is), and the bytes that have already
    // arrived are then taken too. A call thus ends as soon as a frame is in, and a backlog is
    // read to its newest frame (a backlog beyond the window keeps its newest bytes).
    bool stream = false;
};

// A reference to a parse of one located frame (its bytes from the first on, up to the end of
// what was received); the result is a reading code.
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
// or the budget is spent (result 0). `end`, when given, tells how the call ended.
int ReadFrame(Channel& channel, const ReadPolicy& policy, const CallerTexts& texts,
              FrameParseRef parse, ReadEnd* end = nullptr);

}  // namespace dalvex
