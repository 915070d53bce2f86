// Where a port went, on Windows: ports are named "COMn" and have no entry to follow, so a port
// shows as its own name.
#include "acquisition/port_diagnosis.h"

namespace dalvex {

std::string DescribePortEntry(const std::string& path) { return path; }

const char kPortGoneText[] =
    "A porta de comunicação desapareceu. Feche-a com DettachScale e abra-a de novo com "
    "AttachScale.";

std::string SlotPortGoneText(const std::string& port) {
    return "A porta de comunicação " + port + " desapareceu; reabrindo.";
}

}  // namespace dalvex
