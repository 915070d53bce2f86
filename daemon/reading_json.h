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

// "2026-12-15T21:00:00.123Z".
std::string IsoTime(int64_t unixMs);

}  // namespace dalvexd
