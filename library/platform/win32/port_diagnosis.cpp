// Where a port went, on Windows: ports are named "COMn" and have no entry to follow, so a port
// shows as its own name.
#include "acquisition/port_diagnosis.h"

namespace dalvex {

std::string DescribePortEntry(const std::string& path) { return path; }

}  // namespace dalvex
