// The library's lifetime in the process, in one place (library_lifetime.cpp).
//
// Load: the acquisition layer receives the services it needs from this layer (the client's
// event pump, the last-error text as its error sink) before any client call.
//
// Exit and unload: when the process exits, or when the library is unloaded (dlclose), in this
// order:
//  1. every reader is stopped and its thread joined (StopAllReaders), so no thread is left
//     running in the library's code or using its objects;
//  2. the user interface is shut down (the application the module started, if any; the
//     module's GUI thread stays, idle, for a later load of the library).
// It runs from one exit handler tied to the library, which the C++ runtime calls at exit()
// and at dlclose(). It is registered once, when the first reader starts or the user-interface
// module is loaded, whichever comes first: after every static object of the library exists,
// so it runs before any of them is destroyed. Before either there is nothing to stop. Both
// steps are idempotent, and the second never loads the user-interface module. (Inside the
// module, its application also ends before Qt's own globals are destroyed; see the module.)
#pragma once

namespace dalvex {

// Registers the exit handling (once; later calls do nothing). Any thread.
void EnsureExitHandling();

// Stops every reader and waits for their threads (slot_api.cpp).
void StopAllReaders();

}  // namespace dalvex
