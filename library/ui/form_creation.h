// The form-creation helper: creates one of the library's forms on the GUI thread. When the
// creation fails, the user is told in the library's error box and the caller gets false.
#pragma once

#include <memory>
#include <utility>

#include "common/ui_module_interface.h"
#include "ui/message_box.h"

namespace dalvex {

// Sets `form` to what `make` returns and returns true; when `make` throws, shows
// kFormCreationErrorText in the error box (caption "Erro", critical icon), leaves `form` empty
// and returns false. Runs on the GUI thread.
template <typename Form, typename Factory>
bool CreateForm(std::unique_ptr<Form>& form, Factory&& make) {
    try {
        form = std::forward<Factory>(make)();
        return form != nullptr;
    } catch (...) {
        form.reset();
        ShowErrorBox(kFormCreationErrorText);
        return false;
    }
}

}  // namespace dalvex
