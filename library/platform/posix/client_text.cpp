// Clients on Linux receive UTF-8, the library's own encoding.
#include "common/client_text.h"

namespace dalvex {

void ToClientText(char*) {}

}  // namespace dalvex
