// The model catalogue at the library's boundary: the count, the names and each model's
// description, all taken from the catalogue's rows and their frame formats, so that a client
// never needs a model number written into its own code.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "api/export_guard.h"
#include "api/last_error.h"
#include "common/client_text.h"
#include "dalvex/Dalvex.h"
#include "decoders/model_catalog.h"

namespace dalvex {
namespace {

static_assert(offsetof(DalvexModelInfo, link) == DALVEX_MODEL_INFO_SIZE_V1,
              "DALVEX_MODEL_INFO_SIZE_V1 is the size of the first version of the record");
static_assert(offsetof(DalvexModelInfo, size) == 0);

template <std::size_t N>
void CopyName(char (&to)[N], const char* from) {
    const std::size_t length = std::min(std::strlen(from), N - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// The information fields a reading of `format` fills: the status always, each text that
// converts to a number, and the decimals, which are counted in the net weight.
uint32_t FieldsOf(const FrameFormat& format) {
    uint32_t fields = DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS);
    for (const TextRole role : format.decoder.roles) {
        const int32_t field = FieldOf(role);
        if (field >= 0) fields |= DALVEX_FIELD_BIT(field);
        if (role == TextRole::kNet) fields |= DALVEX_FIELD_BIT(DALVEX_FIELD_DECIMALS);
    }
    return fields;
}

void Describe(int32_t model, const ModelInfo& row, DalvexModelInfo& out) {
    const FrameFormat& format = *row.format;
    out.model = model;
    CopyName(out.name, row.name);
    ToClientText(out.name);
    const SerialFraming framing = FramingOf(row);
    out.dataBits = framing.dataBits;
    out.parity = framing.parity;
    out.stopBits = framing.stopBits;
    out.exchange = format.exchange == Exchange::kRequestAnswer ? DALVEX_EXCHANGE_REQUEST
                                                               : DALVEX_EXCHANGE_STREAM;
    out.fields = FieldsOf(format);
    out.commands = (format.sendPrice != nullptr ? uint32_t{DALVEX_COMMAND_PRICE} : 0u) |
                   (format.sendCommand != nullptr ? format.commands : 0u);
    CopyName(out.decoder, DecoderExportOf(format));
    out.link = format.link == LinkKind::kHid ? DALVEX_LINK_HID : DALVEX_LINK_SERIAL;
    out.harmlessRequest = format.exchange == Exchange::kRequestAnswer && format.harmlessRequest;
}

}  // namespace
}  // namespace dalvex

using namespace dalvex;

DALVEX_API int32_t WINAPI GetScaleRecordCount() { return kModelCount; }

DALVEX_API void WINAPI ObtemNomeBalanca(int32_t model, char* buffer) {
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (const ModelInfo* info = FindModel(model)) std::strcpy(buffer, info->name);
    ToClientText(buffer);
}

DALVEX_API bool WINAPI ObtemDescricaoModelo(int32_t model, DalvexModelInfo* info) {
    return GuardExport(false, [&] {
        ClearErrorText();
        const ModelInfo* row = FindModel(model);
        if (row == nullptr) {
            SetError(DALVEX_ERROR_INVALID_ARGUMENT, "O modelo da balança deve estar entre 0 e " +
                                                        std::to_string(kModelCount - 1) + ".");
            return false;
        }
        if (info == nullptr) {
            SetError(DALVEX_ERROR_INVALID_ARGUMENT, "Os parâmetros de saída não podem ser nulos.");
            return false;
        }
        const uint32_t room = info->size;
        if (room < DALVEX_MODEL_INFO_SIZE_V1) {
            SetError(DALVEX_ERROR_INVALID_ARGUMENT, "O tamanho da descrição do modelo é inválido.");
            return false;
        }
        DalvexModelInfo record{};
        Describe(model, *row, record);
        // A caller built against a smaller record gets its part; a larger one keeps its tail.
        const std::size_t filled = std::min<std::size_t>(room, sizeof record);
        record.size = static_cast<uint32_t>(filled);
        std::memcpy(info, &record, filled);
        return true;
    });
}
