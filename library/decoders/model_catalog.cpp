#include "decoders/model_catalog.h"

#include "decoders/alfa3101c.h"
#include "decoders/alfa3102c.h"
#include "decoders/flexar_lr22.h"
#include "decoders/hw.h"
#include "decoders/iqplus810.h"
#include "decoders/micheletti.h"
#include "decoders/qmr.h"
#include "decoders/qmt_contadora.h"
#include "decoders/qmt_continuous.h"
#include "decoders/qmt_demand.h"
#include "decoders/sr2000.h"

namespace dalvex {
namespace {

// Rows with a null format keep reading as result 0 until their decoder is added.
constexpr ModelInfo kModels[kModelCount] = {
    {"Tordesa - QMT Protoc.Continuo", &kQmtContinuousFormat},
    {"Rice Lake - IQPLUS 810", &kIqPlus810Format},
    {"Toledo - 9091", &kQmtContinuousFormat},
    {"Toledo - 8132", &kQmtContinuousFormat},
    {"Tordesa - QMT Protoc.Demanda ou RT500", &kQmtDemandFormat},
    {"Zantor - TAVRO P", nullptr},
    {"Tordesa - KV", nullptr},
    {"Tordesa - QMC", nullptr},
    {"Tordesa - Linha W", nullptr},
    {"Zantor - TAVRO C ou SELVO", &kHwFormat},
    {"Tordesa - QMR", &kQmrFormat},
    {"Tordesa - QMV", &kQmrFormat},
    {"Tru-Test - SR2000", &kSr2000Format},
    {"Tordesa - ZQ", nullptr},
    {"Micheletti - Comercial", &kMichelettiComercialFormat},
    {"Micheletti - Industrial", &kMichelettiIndustrialFormat},
    {"Alfa - 3102C", &kAlfa3102CFormat},
    {"Saturno - SB 5000 S-II", nullptr},
    {"MIC300 / WT300", nullptr},
    {"Flexar LR-22", &kFlexarLR22Format},
    {"Alfa - 3101C", &kAlfa3101CFormat},
    {"Tordesa - QMT Contadora", &kQmtContadoraFormat},
    {"Líder - LD2052", nullptr},
    {"Lexus Matrix Protoc.Continuo", nullptr},
    {"EPM - SP2400 (Lepeso)", nullptr},
    {"EPM - SP4000 (Lepeso)", nullptr},
    {"Digitron", nullptr},
};

}  // namespace

const ModelInfo* FindModel(int32_t model) {
    if (model < 0 || model >= kModelCount) return nullptr;
    return &kModels[model];
}

SerialFraming FramingOf(int32_t model) {
    const ModelInfo* info = FindModel(model);
    return info != nullptr && info->format != nullptr ? info->format->framing : k8N1;
}

int ReadModelSlot(HANDLE& channel, int32_t model, ReadingTexts& texts, int32_t slot) {
    const ModelInfo* info = FindModel(model);
    if (info == nullptr || info->format == nullptr) return kReadNothing;
    return info->format->decoder.read(channel, model, texts, slot);
}

int ReadScaleSlot(HANDLE& channel, int32_t model, char* gross, char* tare, char* net, char* unit,
                  int32_t slot) {
    const ModelInfo* info = FindModel(model);
    if (info == nullptr || info->format == nullptr || info->format->decoder.dispatch == nullptr) {
        return kReadNothing;
    }
    return info->format->decoder.dispatch(channel, model, gross, tare, net, unit, slot);
}

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadScale(HANDLE* channel, int32_t model, char* gross, char* tare,
                                    char* net, char* unit) {
    if (channel == nullptr) return 0;
    // The decoders write the gross, tare and net texts their model fills without checking
    // them; a client that left one out gets 0 instead of a crash. The unit may be null.
    const dalvex::ModelInfo* info = dalvex::FindModel(model);
    if (info != nullptr && info->format != nullptr) {
        using dalvex::TextBit;
        using dalvex::TextRole;
        const uint32_t texts = dalvex::TextsOf(*info->format);
        if (((texts & TextBit(TextRole::kGross)) && gross == nullptr) ||
            ((texts & TextBit(TextRole::kTare)) && tare == nullptr) ||
            ((texts & TextBit(TextRole::kNet)) && net == nullptr)) {
            return 0;
        }
    }
    return dalvex::ReadScaleSlot(*channel, model, gross, tare, net, unit, -1);
}
