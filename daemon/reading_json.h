// A slot's reading as the daemon hands it out (HTTP, WebSocket, MQTT): status number and name,
// every value (null where the model supplies none), the texts as the scale's decoder produced
// them, and the time.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dalvex/Dalvex.h"

namespace dalvexd {

const char* StatusName(int32_t status);
const char* LinkStateName(int32_t linkState);

// True when two records carry the same reading (status, link state and texts), whatever their
// sequence numbers and times.
bool SameReading(const DalvexReading& a, const DalvexReading& b);

nlohmann::json ReadingJson(int slot, const DalvexReading& reading);

// A model of the library's catalogue as GET /v1/models lists it: number, name, line settings,
// how the scale is read, the values its readings fill (named as in a reading's "values"), the
// commands it takes and the decoder export a client of the library would call.
nlohmann::json ModelJson(const DalvexModelInfo& model);
// The records of a slot's byte trace that came after sequence `after`, at `nowMs` on the
// records' clock: each with its sequence, time, age, direction ("read" from the scale,
// "write" to it), its bytes in hex ("02 31 0d") and as text, every byte the character of the
// same number (so any bytes give valid UTF-8; JSON escapes the control characters). "last" is
// the sequence to ask after next time.
nlohmann::json TraceJson(int slot, const DalvexTraceRecord* records, int count, uint64_t after,
                         int64_t nowMs);

// "2026-12-15T21:00:00.123Z".
std::string IsoTime(int64_t unixMs);

}  // namespace dalvexd
