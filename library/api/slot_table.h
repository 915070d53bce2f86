// The slot table as other parts of the API layer see it.
#pragma once

#include <cstdint>
#include <memory>

namespace dalvex {

class SlotReader;

// The reader of `slot` (0 to 7) while the slot is started (also while its link is still being
// opened); null when it is stopped.
std::shared_ptr<SlotReader> StartedReader(int32_t slot);

}  // namespace dalvex
