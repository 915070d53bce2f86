// Whether Dalvex.dll is being unloaded (its DllMain detach has begun).
#pragma once

namespace dalvex {

bool LibraryUnloading();

}  // namespace dalvex
