// The slot backend: the client stores the parameters of a slot, starts it and polls its
// information fields, as an application that lets the library's reader thread do the
// reading does (SalvaParametrosBalancaEthernet, InicializaLeitura, ObtemInformacao,
// FinalizaLeitura). The fields shown are those the model's decoder fills, from the model
// catalogue.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/Dalvex.h"
#include "decoders/model_catalog.h"
#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);

using Field = int32_t;  // a DALVEX_FIELD_* number

// The information field a decoder's text becomes; DALVEX_FIELD_STATUS for the unit, which
// has none.
Field FieldOf(TextRole role) {
    switch (role) {
        case TextRole::kGross: return DALVEX_FIELD_GROSS;
        case TextRole::kTare: return DALVEX_FIELD_TARE;
        case TextRole::kNet: return DALVEX_FIELD_NET;
        case TextRole::kCount: return DALVEX_FIELD_COUNT;
        case TextRole::kProductCode: return DALVEX_FIELD_PRODUCT_CODE;
        case TextRole::kUnitPrice: return DALVEX_FIELD_UNIT_PRICE;
        case TextRole::kTotalPrice: return DALVEX_FIELD_TOTAL_PRICE;
        case TextRole::kAverageWeight: return DALVEX_FIELD_AVERAGE_WEIGHT;
        case TextRole::kManufactureDate: return DALVEX_FIELD_MANUFACTURE_DATE;
        case TextRole::kExpiryDate: return DALVEX_FIELD_EXPIRY_DATE;
        case TextRole::kUnit: return DALVEX_FIELD_STATUS;
    }
    return DALVEX_FIELD_STATUS;
}

std::string LastError() {
    char text[101] = {};
    ObtemMsgErro(text);
    return text;
}

// The stored form of an IPv4 address: four groups of three digits ("127.000.000.001").
bool StoredAddress(const std::string& dotted, std::string& stored) {
    unsigned groups[4];
    char tail = 0;
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &groups[0], &groups[1], &groups[2],
                    &groups[3], &tail) != 4) {
        return false;
    }
    char text[16];
    for (unsigned group : groups) {
        if (group > 255) return false;
    }
    std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", groups[0], groups[1], groups[2],
                  groups[3]);
    stored = text;
    return true;
}

class SlotBackend final : public ReadingBackend {
public:
    explicit SlotBackend(const ReaderOptions& options) : options_(options) {}

    ~SlotBackend() override {
        if (started_) FinalizaLeitura(options_.slot);
    }

    bool Open(std::string& error) override {
        const int32_t models = GetScaleRecordCount();
        if (options_.model < 0 || options_.model >= models) {
            error = "unknown model " + std::to_string(options_.model) + ": models are 0 to " +
                    std::to_string(models - 1);
            return false;
        }
        std::string address = "000.000.000.000";
        const bool ethernet = !options_.address.empty();
        if (ethernet && !StoredAddress(options_.address, address)) {
            error = "bad address '" + options_.address + "': expected an IPv4 address";
            return false;
        }
        // The serial port digit is stored even for a TCP scale; the file keeps one digit.
        const int32_t port = ethernet ? 0 : options_.port;
        if (!SalvaParametrosBalancaEthernet(options_.slot, options_.model, port, options_.baud,
                                            ethernet ? 1 : 0, address.c_str(),
                                            options_.tcpPort)) {
            error = "cannot store the parameters of slot " + std::to_string(options_.slot) +
                    ": " + LastError();
            return false;
        }
        if (!InicializaLeitura(options_.slot)) {
            error = "cannot start slot " + std::to_string(options_.slot) + ": " + LastError();
            return false;
        }
        started_ = true;
        return true;
    }

    Reading Next() override {
        if (polled_) std::this_thread::sleep_for(kPollInterval);
        polled_ = true;
        Reading reading;
        reading.status =
            static_cast<int32_t>(ObtemInformacao(options_.slot, DALVEX_FIELD_STATUS));
        const int decimals =
            static_cast<int>(ObtemInformacao(options_.slot, DALVEX_FIELD_DECIMALS));
        const auto weight = [&](Field field) { return Format(field, decimals); };
        const auto whole = [&](Field field) { return Format(field, 0); };
        // The fields the model's decoder fills, in its order; the unit has no field.
        const ModelInfo* info = FindModel(options_.model);
        if (info == nullptr || info->format == nullptr) return reading;
        for (TextRole role : info->format->decoder.roles) {
            const Field field = FieldOf(role);
            if (field == DALVEX_FIELD_STATUS) continue;
            std::string name = TextRoleName(role);
            for (char& c : name) {
                if (c == ' ') c = '_';
            }
            const bool isWeight = field == DALVEX_FIELD_GROSS || field == DALVEX_FIELD_TARE ||
                                  field == DALVEX_FIELD_NET ||
                                  field == DALVEX_FIELD_AVERAGE_WEIGHT;
            reading.fields.push_back({name, isWeight ? weight(field) : whole(field)});
        }
        return reading;
    }

private:
    std::string Format(Field field, int decimals) const {
        const double value = ObtemInformacao(options_.slot, field);
        if (value == DALVEX_NO_VALUE) return {};
        char text[48];
        std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals, value);
        return text;
    }

    ReaderOptions options_;
    bool started_ = false;
    bool polled_ = false;
};

}  // namespace

std::unique_ptr<ReadingBackend> MakeSlotBackend(const ReaderOptions& options) {
    return std::make_unique<SlotBackend>(options);
}

}  // namespace dalvex::reader
