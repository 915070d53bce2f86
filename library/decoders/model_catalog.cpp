/*
 * Turns a model number into a row of one constant table and takes the rest from the frame format
 * that row points at: line framing, link kind and decoder. Lookups by number go through FindModel,
 * so the bounds check lives in one place and each caller picks its own answer for an unknown
 * number. ReadScale is the exported way in: it checks the caller's pointers against the format's
 * texts, wraps the handle in a Channel and passes both to ReadScaleSlot. The table is constant, so
 * lookups share no changing state.
 */
#include "decoders/model_catalog.h"

#include <iterator>

#include "common/thread_error.h"
#include "decoders/formats.h"

namespace dalvex {
namespace {

// A row's position is its model number: "Toledo - 9091" is 2 and "Digitron" is 26. Inserting,
// removing or reordering rows renumbers the ones after them for callers that pass numbers, while a
// row added at the end leaves them alone.
constexpr ModelInfo kModels[] = {
    {"Tordesa - QMT Protoc.Continuo", &kQmtContinuousFormat},
    {"Rice Lake - IQPLUS 810", &kIqPlus810Format},
    {"Toledo - 9091", &kQmtContinuousFormat},
    {"Toledo - 8132", &kQmtContinuousFormat},
    {"Tordesa - QMT Protoc.Demanda ou RT500", &kQmtDemandFormat},
    {"Zantor - TAVRO P", &kTavroPFormat},
    {"Tordesa - KV", &kKvFormat},
    {"Tordesa - QMC", &kQmcFormat},
    {"Tordesa - Linha W", &kKvFormat},
    {"Zantor - TAVRO C ou SELVO", &kHwFormat},
    {"Tordesa - QMR", &kQmrFormat},
    {"Tordesa - QMV", &kQmrFormat},
    {"Tru-Test - SR2000", &kSr2000Format},
    {"Tordesa - ZQ", &kZqFormat},
    {"Micheletti - Comercial", &kMichelettiComercialFormat},
    {"Micheletti - Industrial", &kMichelettiIndustrialFormat},
    {"Alfa - 3102C", &kAlfa3102CFormat},
    {"Saturno - SB 5000 S-II", &kSaturnoFormat},
    {"MIC300 / WT300", &kWt300Format},
    {"Flexar LR-22", &kFlexarLR22Format},
    {"Alfa - 3101C", &kAlfa3101CFormat},
    {"Tordesa - QMT Contadora", &kQmtContadoraFormat},
    {"Líder - LD2052", &kLd2052Format},
    {"Lexus Matrix Protoc.Continuo", &kLexusMatrixFormat},
    {"EPM - SP2400 (Lepeso)", &kSP2400Format},
    {"EPM - SP4000 (Lepeso)", &kSP4000Format},
    {"Digitron", &kDigitronFormat},
    {"NCI - POS (W, resposta LF/ETX)", &kNciPosFormat},
    {"POS 8217 (W, resposta STX/CR)", &kPos8217Format},
    {"SICS - Comando SI", &kSicsRequestFormat},
    {"SICS - Envio continuo", &kSicsStreamFormat},
    {"ASCII ST,GS - Continuo", &kHeaderCommaFormat},
    {"ASCII ST,GS - Continuo 7E1", &kHeaderCommaFormat, &k7E1},
    {"ECR - ENQ/DC1 com BCC", &kEcrFormat},
    {"HID POS - Balanca USB", &kHidPosFormat},
};

}  // namespace

// A namespace-scope const is internal to its file by default; extern gives it the linkage other
// files need. The value follows the table, now 35.
extern const int32_t kModelCount = static_cast<int32_t>(std::size(kModels));

const ModelInfo* FindModel(int32_t model) {
    // The number is signed and comes from the client, so both ends are tested: -1 and 35 both give
    // null.
    if (model < 0 || model >= kModelCount) return nullptr;
    return &kModels[model];
}

const char* DecoderExportOf(const FrameFormat& format) {
    return format.decoder.dispatch != nullptr ? "ReadScale" : format.ownExport;
}

SerialFraming FramingOf(const ModelInfo& row) {
    // Row 32 carries k7E1 and uses it; row 31 has the same format but no framing, so it takes the
    // format's.
    return row.framing != nullptr ? *row.framing : row.format->framing;
}

SerialFraming FramingOf(int32_t model) {
    const ModelInfo* info = FindModel(model);
    return info != nullptr ? FramingOf(*info) : k8N1;
}

LinkKind LinkOf(int32_t model) {
    const ModelInfo* info = FindModel(model);
    return info != nullptr ? info->format->link : LinkKind::kSerial;
}

int ReadModelSlot(Channel& channel, int32_t model, ReadingTexts& texts) {
    const ModelInfo* info = FindModel(model);
    if (info == nullptr) return kReadNothing;
    // Goes through `read`, not `dispatch`, so formats whose dispatch is null are read here too.
    return info->format->decoder.read(channel, model, texts);
}

int ReadScaleSlot(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    const ModelInfo* info = FindModel(model);
    if (info == nullptr || info->format->decoder.dispatch == nullptr) {
        return kReadNothing;
    }
    return info->format->decoder.dispatch(channel, model, gross, tare, net, unit);
}

}  // namespace dalvex

DALVEX_API int32_t WINAPI ReadScale(HANDLE* channel, int32_t model, char* gross, char* tare,
                                    char* net, char* unit) try {
    dalvex::ClearThreadError();
    if (channel == nullptr) return 0;
    // A text the model's decoder writes without checking must be given: a client that left
    // one out gets 0 instead of a crash. Each format says which of its texts may be null.
    const dalvex::ModelInfo* info = dalvex::FindModel(model);
    // An unknown model skips the pointer check; ReadScaleSlot then returns 0 for it.
    if (info != nullptr) {
        using dalvex::TextBit;
        using dalvex::TextRole;
        // Bits of the texts the format has, less the optional ones: with all four and only the
        // unit optional, gross, tare and net remain. A text the format lacks has no bit, so it may
        // be null.
        const uint32_t required = dalvex::TextsOf(*info->format) & ~info->format->optionalTexts;
        if (((required & TextBit(TextRole::kGross)) && gross == nullptr) ||
            ((required & TextBit(TextRole::kTare)) && tare == nullptr) ||
            ((required & TextBit(TextRole::kNet)) && net == nullptr) ||
            ((required & TextBit(TextRole::kUnit)) && unit == nullptr)) {
            return 0;
        }
    }
    dalvex::Channel line = dalvex::Channel::ForHandle(*channel);
    return dalvex::ReadScaleSlot(line, model, gross, tare, net, unit);
} catch (...) {
    // Nothing may leave an export (the client would end).
    return 0;
}
