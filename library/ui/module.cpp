// The UI module's entry point and its table for libDalvex (see common/ui_module_interface.h).
//
// g_host is set by the entry point before the library publishes the module's table to its
// threads, and read by the dialog on the GUI thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ui_module_interface.h"
#include "ui/form_creation.h"
#include "ui/message_box.h"
#include "ui/scale_config_form.h"

namespace dalvex {
namespace {

std::atomic<const DalvexUiHost*> g_host{nullptr};

int32_t ShowErrorBoxEntry(const char* text, std::uintptr_t owner) {
    try {
        SetOwnerWindow(owner);
        return ShowErrorBox(text != nullptr ? text : "");
    } catch (...) {
        return 0;
    }
}

int32_t ConfigureScaleEntry(int32_t slot, std::uintptr_t owner) {
    const DalvexUiHost* host = g_host.load();
    if (host == nullptr) return kUiNoGui;
    int32_t result = kUiFormFailed;
    GuiOutcome outcome = GuiOutcome::kRan;
    try {
        SetOwnerWindow(owner);
        outcome = RunOnGuiThread([&] {
            std::unique_ptr<ScaleConfigDialog> form;
            if (!CreateForm(form, [&] { return std::make_unique<ScaleConfigDialog>(*host); }))
                return;
            form->SetSlot(slot);
            ExecWithOwner(*form);
            result = kUiFormClosed;
        });
    } catch (...) {
        result = kUiFormFailed;
    }
    // A box shown over the dialog made the dialog the owner; it is gone now.
    SetOwnerWindow(owner);
    if (outcome != GuiOutcome::kRan) return kUiNoGui;
    return result;
}

void PumpEventsEntry() {
    try {
        PumpCallerEvents();
    } catch (...) {
    }
}

constexpr DalvexUiModule kModule = {
    kUiModuleVersion, ShowErrorBoxEntry,     ConfigureScaleEntry,
    PumpEventsEntry,  ShutdownUserInterface,
};

}  // namespace
}  // namespace dalvex

extern "C" __attribute__((visibility("default"))) const dalvex::DalvexUiModule* DalvexUiModuleEntry(
    int32_t hostVersion, const dalvex::DalvexUiHost* host, uint32_t flags) {
    if (hostVersion != dalvex::kUiModuleVersion || host == nullptr) return nullptr;
    dalvex::g_host.store(host);
    // A library loaded again after an unload finds the module still loaded, shut down by the
    // unload: it starts afresh.
    dalvex::ResumeUserInterface((flags & dalvex::kUiClientHasQt) != 0);
    return &dalvex::kModule;
}
