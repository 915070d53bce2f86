/*
 * Forwards each event-pump call to PumpCallerEvents, keeping no state here.
 */
#include "api/client_events.h"

#include "api/ui_module.h"

namespace dalvex {

void PumpClientEvents() { PumpCallerEvents(); }

}  // namespace dalvex
