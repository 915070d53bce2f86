// The models the simulator plays: the catalogue's models joined with the rows of the frame
// families.
#include "scale_simulator/frames.h"

#include <vector>

#include "decoders/model_catalog.h"

namespace dalvex::sim {
namespace {

// "8N1", "7E2": data bits, parity, stop bits.
std::string FramingText(const SerialFraming& framing) {
    // sizeof counts the terminating NUL, hence the - 1: parity 0 to 4 picks a letter (2 gives
    // 'E'), 5 or more gives '?'.
    static constexpr char kParity[] = "NOEMS";
    std::string text = std::to_string(framing.dataBits);
    text += framing.parity < sizeof kParity - 1 ? kParity[framing.parity] : '?';
    // Every value but kTwoStopBits prints as "1".
    text += framing.stopBits == kTwoStopBits ? "2" : "1";
    return text;
}

// Walks the model numbers in ascending order, so the list comes out sorted by model; one whose
// format no family has is left out. FindModel must return a row for each number below kModelCount,
// as its result is dereferenced at once.
std::vector<SimModel> JoinCatalogue() {
    const std::span<const SimFormat> families[] = {
        QmtFamilyFormats(),  PriceScaleFormats(), NetTareFamilyFormats(),
        OtherMakerFormats(), BareWeightFormats(), PosScaleFormats(),
        BalanceFormats(),    AsciiLineFormats(),  HidScaleFormats(),
    };
    std::vector<SimModel> models;
    for (int32_t model = 0; model < kModelCount; ++model) {
        const ModelInfo* info = FindModel(model);
        for (const std::span<const SimFormat> family : families) {
            for (const SimFormat& row : family) {
                // Formats match by address, not by content: a row must point at the very object
                // the catalogue uses. Nothing stops the search at a match, so a format with two
                // rows would list its models twice.
                if (info->format != row.format) continue;
                const bool continuous = row.format->exchange == Exchange::kContinuous;
                models.push_back(
                    {model,
                     std::string(info->name) + " (" + row.format->name + ", " +
                         (continuous ? "continuous" : "request/answer") + ", " +
                         (row.format->link == LinkKind::kHid ? std::string("HID device")
                                                             : FramingText(FramingOf(*info))) +
                         ")",
                     continuous, row.maxDecimals, row.maxCounts, row.features, &row});
            }
        }
    }
    return models;
}

// Built on the first call and never changed afterwards, so the pointers and spans handed out below
// stay valid.
const std::vector<SimModel>& Models() {
    static const std::vector<SimModel> models = JoinCatalogue();
    return models;
}

}  // namespace

const SimModel* FindSimModel(int32_t model) {
    for (const SimModel& row : Models()) {
        if (row.model == model) return &row;
    }
    return nullptr;
}

std::span<const SimModel> SimModels() { return Models(); }

}  // namespace dalvex::sim
