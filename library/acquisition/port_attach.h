// AttachScale and DettachScale, shared by both platforms: the checks made before any device is
// opened, the calling thread's error record, and the cause of a failed attach in words for the
// user. Each platform's serial port opens the numbered port itself (AttachComPort).
#pragma once

#include <cstdint>
#include <string_view>

#include "acquisition/line_settings.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

// Records why the calling thread's attach failed (empty: nothing to add), cut whole UTF-8
// sequences short of the record's size. LastAttachFailureCause (serial_port.h) reads it back.
void SetAttachCause(std::string_view cause);

// Opens "COM<port>" (port >= 1, `handle` not null) with `settings` as AttachSerialPath does,
// recording the cause of a failure: the platform's serial port defines it.
int32_t AttachComPort(HANDLE* handle, int32_t port, const LineSettings& settings);

}  // namespace dalvex
