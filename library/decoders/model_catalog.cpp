#include "decoders/model_catalog.h"

#include "decoders/alfa3101c.h"
#include "decoders/alfa3102c.h"
#include "decoders/flexar_lr22.h"
#include "decoders/hw.h"
#include "decoders/iqplus810.h"
#include "decoders/micheletti.h"
#include "decoders/qmt_continuous.h"
#include "decoders/sr2000.h"

namespace dalvex {
namespace {

constexpr SerialFraming k7E2{7, kTwoStopBits, kParityEven};
constexpr SerialFraming k8N1{8, kOneStopBit, kParityNone};

constexpr uint32_t kFourTexts = kTextGross | kTextTare | kTextNet | kTextUnit;

// Models of the dispatch: the reader hands the four texts to ReadScaleSlot.
int ReadThroughDispatch(HANDLE& channel, int32_t model, ReadingTexts& t, int32_t slot) {
    return ReadScaleSlot(channel, model, t.gross, t.tare, t.net, t.unit, slot);
}

// Model 9 has its own entry: the reader hands it net, unit price, total price and product code.
int ReadHWForReader(HANDLE& channel, int32_t /*model*/, ReadingTexts& t, int32_t slot) {
    return ReadHWSlot(channel, t.net, t.unitPrice, t.totalPrice, t.productCode, slot);
}

// Model 19 fills gross and net only.
int ReadFlexarThroughDispatch(HANDLE& channel, int32_t model, char* gross, char* /*tare*/,
                              char* net, char* /*unit*/, int32_t slot) {
    return ReadFlexarLR22(channel, model, gross, net, slot);
}

// Model 20 fills gross, net and tare, given in that order.
int ReadAlfa3101CThroughDispatch(HANDLE& channel, int32_t model, char* gross, char* tare, char* net,
                                 char* /*unit*/, int32_t slot) {
    return ReadAlfa3101C(channel, model, gross, net, tare, slot);
}

// Decoders not yet available in this build are rows with no decoder.
constexpr ModelInfo kModels[kModelCount] = {
    {"Tordesa - QMT Protoc.Continuo", k7E2, ReadQMTContinuous, ReadThroughDispatch, kFourTexts},
    {"Rice Lake - IQPLUS 810", k8N1, ReadIQPlus810, ReadThroughDispatch, kFourTexts},
    {"Toledo - 9091", k7E2, ReadQMTContinuous, ReadThroughDispatch, kFourTexts},
    {"Toledo - 8132", k7E2, ReadQMTContinuous, ReadThroughDispatch, kFourTexts},
    {"Tordesa - QMT Protoc.Demanda ou RT500", k8N1, nullptr, nullptr, kFourTexts},
    {"Zantor - TAVRO P", k8N1, nullptr, nullptr, kFourTexts},
    {"Tordesa - KV", k8N1, nullptr, nullptr, kFourTexts},
    {"Tordesa - QMC", k8N1, nullptr, nullptr, kFourTexts},
    {"Tordesa - Linha W", k8N1, nullptr, nullptr, kFourTexts},
    {"Zantor - TAVRO C ou SELVO", k8N1, nullptr, ReadHWForReader,
     kTextNet | kTextUnitPrice | kTextTotalPrice | kTextProductCode},
    {"Tordesa - QMR", k8N1, nullptr, nullptr,
     kTextGross | kTextTare | kTextNet | kTextCount | kTextProductCode},
    {"Tordesa - QMV", k8N1, nullptr, nullptr,
     kTextGross | kTextTare | kTextNet | kTextCount | kTextProductCode},
    {"Tru-Test - SR2000", k8N1, ReadSR2000, ReadThroughDispatch, kFourTexts},
    {"Tordesa - ZQ", k8N1, nullptr, nullptr,
     kTextGross | kTextTare | kTextNet | kTextCount | kTextProductCode | kTextAverageWeight |
         kTextManufactureDate | kTextExpiryDate},
    {"Micheletti - Comercial", k8N1, ReadMichelettiComercial, ReadThroughDispatch, kFourTexts},
    {"Micheletti - Industrial", k8N1, ReadMichelettiIndustrial, ReadThroughDispatch, kFourTexts},
    {"Alfa - 3102C", k8N1, ReadAlfa3102C, ReadThroughDispatch, kFourTexts},
    {"Saturno - SB 5000 S-II", k8N1, nullptr, nullptr, kTextGross},
    {"MIC300 / WT300", k8N1, nullptr, nullptr, kFourTexts},
    {"Flexar LR-22", k8N1, ReadFlexarThroughDispatch, ReadThroughDispatch, kTextGross | kTextNet},
    {"Alfa - 3101C", k8N1, ReadAlfa3101CThroughDispatch, ReadThroughDispatch,
     kTextGross | kTextNet | kTextTare},
    {"Tordesa - QMT Contadora", k8N1, nullptr, nullptr,
     kTextGross | kTextTare | kTextNet | kTextCount | kTextAverageWeight},
    {"Líder - LD2052", k8N1, nullptr, nullptr,
     kTextGross | kTextTare | kTextNet | kTextCount | kTextAverageWeight},
    {"Lexus Matrix Protoc.Continuo", k8N1, nullptr, nullptr, kTextNet},
    {"EPM - SP2400 (Lepeso)", k8N1, nullptr, nullptr, kTextGross},
    {"EPM - SP4000 (Lepeso)", k8N1, nullptr, nullptr, kTextGross | kTextTare | kTextNet},
    {"Digitron", k8N1, nullptr, nullptr, kTextGross},
};

}  // namespace

const ModelInfo* FindModel(int32_t model) {
    if (model < 0 || model >= kModelCount) return nullptr;
    return &kModels[model];
}

int ReadScaleSlot(HANDLE& channel, int32_t model, char* gross, char* tare, char* net, char* unit,
                  int32_t slot) {
    const ModelInfo* info = FindModel(model);
    if (info == nullptr || info->dispatch == nullptr) return 0;
    return info->dispatch(channel, model, gross, tare, net, unit, slot);
}

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadScale(HANDLE* channel, int32_t model, char* gross, char* tare,
                                    char* net, char* unit) {
    if (channel == nullptr) return 0;
    // The decoders write the gross, tare and net texts their model fills without checking
    // them; a client that left one out gets 0 instead of a crash. The unit may be null.
    if (const dalvex::ModelInfo* info = dalvex::FindModel(model)) {
        if (((info->texts & dalvex::kTextGross) && gross == nullptr) ||
            ((info->texts & dalvex::kTextTare) && tare == nullptr) ||
            ((info->texts & dalvex::kTextNet) && net == nullptr)) {
            return 0;
        }
    }
    return dalvex::ReadScaleSlot(*channel, model, gross, tare, net, unit, -1);
}
