// The exported slot functions: the slot table, the model catalogue and the last-error text.
#include <cstring>

#include "api/Dalvex.h"
#include "api/last_error.h"
#include "decoders/model_catalog.h"

namespace {
constexpr std::size_t kMsgErroCopyBytes = 100;
}  // namespace

DALVEX_API void WINAPI ObtemMsgErro(char* buffer) {
    if (buffer == nullptr) return;
    dalvex::CopyUtf8Cut(dalvex::GetMsgErro(), buffer, kMsgErroCopyBytes);
}

DALVEX_API void WINAPI ObtemNomeBalanca(int32_t model, char* buffer) {
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (const dalvex::ModelInfo* info = dalvex::FindModel(model)) {
        std::strcpy(buffer, info->name);
    }
}

DALVEX_API int32_t WINAPI GetScaleRecordCount() { return dalvex::kModelCount; }
