#include "api/client_events.h"

#include "ui/message_box.h"

namespace dalvex {

void PumpClientEvents() { PumpCallerEvents(); }

}  // namespace dalvex
