#include "acquisition/hooks.h"

#include <atomic>
#include <utility>

namespace dalvex {
namespace {

// Plain function pointers, each published whole: readers of the hooks need no lock.
std::atomic<void (*)()> g_pumpEvents{nullptr};
std::atomic<void (*)(int32_t, std::string_view, std::string_view)> g_reportError{nullptr};

}  // namespace

void InstallAcquisitionHooks(const AcquisitionHooks& hooks) {
    g_pumpEvents.store(hooks.pumpEvents, std::memory_order_release);
    g_reportError.store(hooks.reportError, std::memory_order_release);
}

void PumpEvents() {
    if (auto pump = g_pumpEvents.load(std::memory_order_acquire)) pump();
}

void ReportError(int32_t code, std::string_view text, std::string_view cause) {
    if (auto sink = g_reportError.load(std::memory_order_acquire)) sink(code, text, cause);
}

}  // namespace dalvex
