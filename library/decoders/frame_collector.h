// Collects one frame from its STX to its ETX out of bytes received one at a time, for the
// decoders that read their scale byte by byte. A frame starts afresh at each STX, so that the
// rest of a broken frame never joins the next one; bytes before the first STX (the tail of a
// frame whose start was missed, its ETX included) are noise and dropped.
#pragma once

#include <cstddef>

#include "decoders/reading_texts.h"

namespace dalvex {

template <std::size_t kCapacity>
class FrameCollector {
  public:
    enum class Step {
        kMore,      // the frame goes on (or has not started)
        kComplete,  // the byte was the frame's ETX: data() holds STX to ETX
        kOverflow,  // kCapacity bytes without an ETX: the frame is dropped
    };

    Step Add(char byte) {
        if (byte == kStx) length_ = 0;
        if (length_ == 0 && byte != kStx) return Step::kMore;
        bytes_[length_++] = byte;
        if (byte == kEtx) return Step::kComplete;
        if (length_ < kCapacity) return Step::kMore;
        length_ = 0;
        return Step::kOverflow;
    }

    const char* data() const { return bytes_; }
    std::size_t size() const { return length_; }

  private:
    char bytes_[kCapacity];
    std::size_t length_ = 0;
};

}  // namespace dalvex
