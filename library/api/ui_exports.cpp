// ExibeMsgErro and ConfiguraBalanca, the same on every platform: what the box shows and which
// error each call leaves. The box itself and the form are the platform's (ui_module.h).
#include <cstdint>
#include <string>

#include "api/last_error.h"
#include "api/slot_number.h"
#include "api/ui_module.h"
#include "common/thread_error.h"
#include "common/ui_module_interface.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

constexpr char kSuccessText[] = "Operação realizada com sucesso.";
constexpr char kFormCreationFailed[] = "Erro criando formulário de configuração da balança.";

}  // namespace
}  // namespace dalvex

DALVEX_API int32_t WINAPI ExibeMsgErro(HWND window) {
    try {
        std::string text = dalvex::SetErrorTextIfEmpty(dalvex::kSuccessText);
        // The box is for people: when the text is the calling thread's own failure, its cause
        // follows on a line of its own.
        const std::string cause = dalvex::ThreadErrorCause();
        if (!cause.empty() && dalvex::ThreadErrorText() == text) text += "\n" + cause;
        return dalvex::ShowErrorBox(text, reinterpret_cast<std::uintptr_t>(window));
    } catch (...) {
        return 0;
    }
}

DALVEX_API bool WINAPI ConfiguraBalanca(int32_t slot, HWND window) {
    using namespace dalvex;
    try {
        ClearErrorText();
        const auto owner = reinterpret_cast<std::uintptr_t>(window);
        if (!CheckSlotNumber(slot)) return false;
        const int32_t result = ShowConfigurationForm(slot, owner);
        if (result == kUiFormClosed) return true;
        // The form could not be created; where none can be shown, the box says so.
        if (result == kUiNoGui) ShowErrorBox(kFormCreationErrorText, owner);
        SetError(DALVEX_ERROR_FORM_CREATION_FAILED, kFormCreationFailed);
    } catch (...) {
        SetError(DALVEX_ERROR_FORM_CREATION_FAILED, kFormCreationFailed);
    }
    return false;
}
