// A library thread on Windows holds a reference on Dalvex.dll from before it starts until its
// body has returned, and gives it back with FreeLibraryAndExitThread: the last reference may be
// the thread's own, and then the DLL is unmapped with no code of it left to return to.
#include "common/library_thread.h"

#include <windows.h>

#include <system_error>
#include <utility>

#include "platform/win32/unloading.h"

namespace dalvex {
namespace {

HMODULE ReferenceThisLibrary() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ReferenceThisLibrary), &module)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    return module;
}

}  // namespace

LibraryThread::LibraryThread(std::function<void()> body) {
    HMODULE module = ReferenceThisLibrary();
    try {
        thread_ = std::thread([module, body = std::move(body)] {
            body();
            FreeLibraryAndExitThread(module, 0);
        });
    } catch (...) {
        FreeLibrary(module);
        throw;
    }
}

LibraryThread::~LibraryThread() {
    if (thread_.joinable()) join();
}

void LibraryThread::join() {
    // Under the loader lock (the DLL's end) a thread still inside FreeLibraryAndExitThread
    // would wait for the lock this thread holds; by then every body has returned.
    if (LibraryUnloading() || thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

}  // namespace dalvex
