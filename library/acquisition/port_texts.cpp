// The texts about a vanished port, the same on every platform (port_diagnosis.h).
#include <string>

#include "acquisition/port_diagnosis.h"

namespace dalvex {

const char kPortGoneText[] =
    "A porta de comunicação desapareceu. Feche-a com DettachScale e abra-a de novo com "
    "AttachScale.";

std::string SlotPortGoneText(const std::string& port) {
    return "A porta de comunicação " + port + " desapareceu; reabrindo.";
}

}  // namespace dalvex
