// Slot numbers: eight slots, 0 to 7. Every exported function that takes a slot number checks
// it here first.
#pragma once

#include <cstdint>

#include "dalvex/Dalvex.h"

namespace dalvex {

inline constexpr int32_t kSlotCount = DALVEX_SLOT_COUNT;

// True for 0 to 7; otherwise sets MsgErro to "O número da balança deve estar entre 0 e 7."
// and returns false.
bool CheckSlotNumber(int32_t slot);

}  // namespace dalvex
