// Loading the user-interface module, and the two exports that open windows: ExibeMsgErro and
// ConfiguraBalanca.
//
// Locking: g_loadMutex serialises loading (and guards g_loadFailed); the loaded module's table
// is published once through the atomic g_module (release) and read without the lock (acquire).
#include "api/ui_module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

#include "api/library_lifetime.h"
#include "common/display_probe.h"
#include "common/ui_module_interface.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

constexpr char kErrorCaption[] = "Erro";

// The directory libDalvex.so was loaded from, made absolute while the library loads (before a
// client can change its working directory): the module is installed beside it.
std::filesystem::path LibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path(info.dli_fname).parent_path() : path.parent_path();
}

const std::filesystem::path g_libraryDirectory = LibraryDirectory();

// Where the module is: an installation keeps it in the library's private directory
// (<libdir>/dalvex/, so the public library directory holds only versioned libraries), a build
// tree beside the library.
std::filesystem::path UiModulePath() {
    std::error_code error;
    std::filesystem::path installed = g_libraryDirectory / "dalvex" / kUiModuleFileName;
    if (std::filesystem::exists(installed, error)) return installed;
    return g_libraryDirectory / kUiModuleFileName;
}

// Whether the process has Qt loaded already (a Qt client, or the module from an earlier load).
bool QtLoaded() {
    void* core = dlopen("libQt6Core.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (core == nullptr) return false;
    dlclose(core);
    return true;
}

// The library's own exports, handed to the module.
const DalvexUiHost kHost = {
    GetScaleRecordCount,
    ObtemNomeBalanca,
    ObtemParametrosBalancaEthernet,
    SalvaParametrosBalancaEthernet,
    ExibeMsgErro,
};

std::mutex g_loadMutex;
bool g_loadFailed = false;  // guarded by g_loadMutex: tried once, not tried again
std::atomic<const DalvexUiModule*> g_module{nullptr};

// The module's table, loading the module on first use; null when it cannot be loaded (the
// reason is written once to standard error).
const DalvexUiModule* LoadModule() {
    if (const DalvexUiModule* module = g_module.load(std::memory_order_acquire)) return module;
    std::lock_guard lock(g_loadMutex);
    if (const DalvexUiModule* module = g_module.load(std::memory_order_relaxed)) return module;
    if (g_loadFailed) return nullptr;
    const std::string path = UiModulePath().string();
    const DalvexUiModule* module = nullptr;
    std::string reason;
    // Whether the process is a Qt program: Qt was there before the module brought it. (A module
    // kept from an earlier load of this library keeps the answer of its first load.)
    const uint32_t flags = QtLoaded() ? kUiClientHasQt : 0;
    // The module is never unloaded: its GUI thread, once started, lives as long as the process
    // (see the module), and a later load of this library attaches to it again.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* error = dlerror();
        reason = error != nullptr ? error : path;
    } else if (auto entry = reinterpret_cast<DalvexUiModuleEntryFunction>(
                   dlsym(handle, kUiModuleEntrySymbol))) {
        module = entry(kUiModuleVersion, &kHost, flags);
        if (module == nullptr) reason = path + ": versão incompatível";
    } else {
        reason = path + ": " + kUiModuleEntrySymbol + " ausente";
    }
    if (module == nullptr) {
        g_loadFailed = true;
        if (handle != nullptr) dlclose(handle);
        const std::string line =
            "Dalvex: a interface gráfica não pôde ser carregada (" + reason + ")\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return nullptr;
    }
    // The module's application must end before the library is unloaded (the module keeps
    // pointers to its exports) and before the process's exit destroys Qt's globals: the
    // library's exit handling shuts the user interface down (api/library_lifetime.h).
    EnsureExitHandling();
    g_module.store(module, std::memory_order_release);
    return module;
}

// The module, for showing a window: loaded when the process has Qt or a GUI is possible at all
// (the module still decides which platform to start on); otherwise null, and nothing loaded.
// The display check's connection is kept in `probe` while the caller shows its window, so that
// closing it cannot reset the X server under the connection Qt makes (see display_probe.h).
const DalvexUiModule* ModuleForWindows(DisplayConnection& probe) {
    if (const DalvexUiModule* module = g_module.load(std::memory_order_acquire)) return module;
    if (!QtLoaded() && !ChooseGuiPlatform([](const std::string&) { return true; }, &probe)) {
        return nullptr;
    }
    return LoadModule();
}

}  // namespace

int32_t ShowErrorBox(const std::string& text, std::uintptr_t owner) {
    DisplayConnection probe;
    const DalvexUiModule* module = ModuleForWindows(probe);
    const int32_t result = module != nullptr ? module->ShowErrorBox(text.c_str(), owner) : kUiNoGui;
    if (result != kUiNoGui) return result;
    const std::string line = std::string(kErrorCaption) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

void PumpCallerEvents() {
    const DalvexUiModule* module = g_module.load(std::memory_order_acquire);
    if (module == nullptr) {
        if (!QtLoaded()) return;
        module = LoadModule();
        if (module == nullptr) return;
    }
    module->PumpEvents();
}

int32_t ShowConfigurationForm(int32_t slot, std::uintptr_t owner) {
    DisplayConnection probe;
    const DalvexUiModule* module = ModuleForWindows(probe);
    return module != nullptr ? module->ConfigureScale(slot, owner) : kUiNoGui;
}

void ShutdownUserInterface() {
    if (const DalvexUiModule* module = g_module.load(std::memory_order_acquire)) {
        module->Shutdown();
    }
}

}  // namespace dalvex
