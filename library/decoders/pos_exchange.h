// The exchange of the POS scale answers (nci_pos.cpp, pos8217.cpp): the host sends a request,
// the scale answers one frame from a start byte to an end byte, read one byte per read so that
// the answer is complete as soon as its last byte is in. Each attempt sends the request and
// waits a limit in milliseconds for the frame; a frame the parse refuses, a frame too long for
// the buffer or a limit passed makes the next attempt. Bit 7 of every byte is cleared (it is
// the parity bit on 7-bit lines that do not strip it).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "acquisition/channel.h"
#include "decoders/decoder_clock.h"
#include "decoders/frame_format.h"
#include "decoders/reading_texts.h"

namespace dalvex {

// A parse result beside the reading codes: the scale answered "in motion" without a weight;
// the reading is 1 with the texts the caller held before the call.
inline constexpr int kMotionWithoutWeight = 100;

// A parse of one frame (from its start byte to its end byte) into gross, tare, net and unit
// (unit may be null): a reading code, kReadRejected, or kMotionWithoutWeight.
using PosParse = int (*)(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                         char* unit);

struct PosExchange {
    std::string_view request;
    char start = 0;
    char end = 0;
    // A start byte inside a frame starts it afresh (STX); otherwise it is part of the frame
    // (an LF between the lines of an answer).
    bool startRestarts = false;
    std::size_t frameSize = 0;  // at most kPosFrameMax
    int attempts = 0;
    Milliseconds limitMs = 0;
};

inline constexpr std::size_t kPosFrameMax = 64;

// Clears the four texts (a null unit is skipped), then makes the exchange's attempts: the
// parse's reading, or 1 with the texts put back for kMotionWithoutWeight, or 0 with empty
// texts after the last attempt or on a link failure. A reading of 0 or 3 leaves the texts
// empty.
int ReadPosAnswer(Channel& channel, const PosExchange& exchange, PosParse parse, char* gross,
                  char* tare, char* net, char* unit);

// What a command's answer says: done, refused, or (nullopt) it is no answer to the command
// (a late answer to a weight request), which is skipped.
using PosCommandJudge = std::optional<CommandOutcome> (*)(std::string_view frame);

// Sends `command` once and waits up to the exchange's limit for a frame `judge` takes as its
// answer; kNoAnswer on silence, a failed link or a frame too long for the buffer.
CommandOutcome SendPosCommand(Channel& channel, const PosExchange& exchange,
                              std::string_view command, PosCommandJudge judge);

// The parse of a descriptor over a located frame: kMotionWithoutWeight counts as in motion.
inline int AsReading(int result) { return result == kMotionWithoutWeight ? kReadInMotion : result; }

}  // namespace dalvex
