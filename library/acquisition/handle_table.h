// The table of open serial handles.
//
// A HANDLE given to clients is a key into this table, not a pointer: keys are never reused
// and carry a per-process salt, so a stale or made-up handle is simply not found. Lookups
// hand out shared ownership, so a link closed in one thread stays valid for an operation
// already running on it in another (that operation then fails, see Link::Close).
#pragma once

#include <memory>

#include "acquisition/link.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

// Enters `link` and returns its new handle (never 0 nor INVALID_HANDLE_VALUE).
HANDLE RegisterLink(std::shared_ptr<Link> link);

// The link behind `handle`, or null for 0, INVALID_HANDLE_VALUE, a closed or unknown handle.
std::shared_ptr<Link> FindLink(HANDLE handle);

// Removes `handle` from the table, closes its link and returns true; false when not found.
bool CloseLink(HANDLE handle);

}  // namespace dalvex
