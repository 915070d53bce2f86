// The text form of a byte trace, which dalvex-read --trace prints and dalvex-scale-sim --replay
// plays back: one line per trace record,
//   trace +<ms> ms <read|write> <bytes in hex, space-separated>  |<bytes as text>|
// e.g. "trace +1204 ms read 02 22 20 30 31 0d  |." 01.|". The time is in milliseconds since the
// trace began; "read" bytes came from the scale, "write" bytes went to it. The text shows
// printable ASCII as it is and every other byte as '.'; the hex is what counts. Any other line
// (a reading, a comment starting with '#') is not part of the trace, so a whole capture of
// dalvex-read's output can be replayed as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dalvex::tools {

struct TraceLine {
    int64_t ms = 0;
    bool write = false;  // false: read from the scale
    std::string bytes;
};

std::string FormatTraceLine(int64_t ms, bool write, const uint8_t* bytes, std::size_t count);

enum class TraceLineKind {
    kOther,      // not a trace line
    kRecord,     // a record, in `line`
    kMalformed,  // starts as a trace line but is not one
};

TraceLineKind ParseTraceLine(std::string_view text, TraceLine& line);

}  // namespace dalvex::tools
