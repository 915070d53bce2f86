// The slot backend: the client stores the parameters of a slot, starts it and polls its
// information fields, as an application that lets the library's reader thread do the
// reading does (SalvaParametrosBalancaEthernet, InicializaLeitura, ObtemInformacao,
// FinalizaLeitura).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/Dalvex.h"
#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);

using Field = int32_t;  // a DALVEX_FIELD_* number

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
        reading.status = static_cast<int32_t>(ObtemInformacao(options_.slot, DALVEX_FIELD_STATUS));
        const int decimals = static_cast<int>(ObtemInformacao(options_.slot, DALVEX_FIELD_DECIMALS));
        const auto weight = [&](Field field) { return Format(field, decimals); };
        const auto whole = [&](Field field) { return Format(field, 0); };
        if (options_.model == 9) {
            reading.fields = {{"net", weight(DALVEX_FIELD_NET)},
                              {"unit_price", whole(DALVEX_FIELD_UNIT_PRICE)},
                              {"total_price", whole(DALVEX_FIELD_TOTAL_PRICE)},
                              {"product_code", whole(DALVEX_FIELD_PRODUCT_CODE)}};
            return reading;
        }
        reading.fields = {{"gross", weight(DALVEX_FIELD_GROSS)}, {"tare", weight(DALVEX_FIELD_TARE)},
                          {"net", weight(DALVEX_FIELD_NET)}};
        // The fields only some models fill appear when they hold a value.
        const struct {
            const char* name;
            Field field;
            bool isWeight;
        } optional[] = {{"count", DALVEX_FIELD_COUNT, false},
                        {"product_code", DALVEX_FIELD_PRODUCT_CODE, false},
                        {"average_weight", DALVEX_FIELD_AVERAGE_WEIGHT, true},
                        {"manufactured", DALVEX_FIELD_MANUFACTURE_DATE, false},
                        {"expires", DALVEX_FIELD_EXPIRY_DATE, false}};
        for (const auto& extra : optional) {
            std::string value = extra.isWeight ? weight(extra.field) : whole(extra.field);
            if (!value.empty()) reading.fields.push_back({extra.name, value});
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
