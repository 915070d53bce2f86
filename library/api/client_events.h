// The one place where the library's waits dispatch the calling client's pending window events
// (the waits of ObtemInformacao and EnviaPrecoHW here, and those of the acquisition layer,
// which gets this function as its event pump).
#pragma once

namespace dalvex {

// Dispatches the calling thread's pending window events when that thread runs the process's
// GUI application; otherwise does nothing.
void PumpClientEvents();

}  // namespace dalvex
