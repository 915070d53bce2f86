#pragma once

#include <cstddef>

#include "decoders/formats.h"

namespace dalvex {

// The length of the weight block a price-computing scale sends on DC1, from SOH to EOT.
inline constexpr std::size_t kEcrBlockLength = 15;

// Decodes the weight block at `block` (kEcrBlockLength bytes from its SOH): SOH STX, the
// state ('S' stable, 'U' in motion), the sign (' ', '-', or 'F' on overload), six weight
// characters with the point, the unit (kg or lb, any case), the check byte (the
// exclusive-or of the state to the unit), ETX EOT. Result 2 or 1 with the weight in net and
// the unit written (gross and tare stay empty: the block does not say which it is), 3 on
// overload with nothing written, -1 for a broken block (a wrong frame byte, check, state or
// weight). Any text may be null: it is not written.
int ParseEcrFrame(const char* block, char* gross, char* tare, char* net, char* unit);

}  // namespace dalvex
