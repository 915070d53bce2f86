/*
 * Slot range check shared by the exports; failure leaves an error set.
 */
#include "api/slot_number.h"

#include "api/last_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

bool CheckSlotNumber(int32_t slot) {
    if (slot >= 0 && slot < kSlotCount) return true;
    // The 7 is literal text and must follow kSlotCount.
    SetError(DALVEX_ERROR_SLOT_OUT_OF_RANGE, "O número da balança deve estar entre 0 e 7.");
    return false;
}

}  // namespace dalvex
