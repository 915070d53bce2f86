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

constexpr double kNoValue = -99999.0;
constexpr auto kPollInterval = std::chrono::milliseconds(250);

enum Field : int32_t {
    kStatus = 0,
    kGross = 1,
    kTare = 2,
    kNet = 3,
    kCount = 4,
    kProductCode = 5,
    kUnitPrice = 6,
    kTotalPrice = 7,
    kDecimals = 8,
    kAverageWeight = 9,
    kManufactureDate = 10,
    kExpiryDate = 11,
};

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
        reading.status = static_cast<int32_t>(ObtemInformacao(options_.slot, kStatus));
        const int decimals = static_cast<int>(ObtemInformacao(options_.slot, kDecimals));
        const auto weight = [&](Field field) { return Format(field, decimals); };
        const auto whole = [&](Field field) { return Format(field, 0); };
        if (options_.model == 9) {
            reading.fields = {{"net", weight(kNet)},
                              {"unit_price", whole(kUnitPrice)},
                              {"total_price", whole(kTotalPrice)},
                              {"product_code", whole(kProductCode)}};
            return reading;
        }
        reading.fields = {{"gross", weight(kGross)}, {"tare", weight(kTare)},
                          {"net", weight(kNet)}};
        // The fields only some models fill appear when they hold a value.
        // The average piece weight has decimals of its own (a ZQ indicator sends six).
        constexpr int kAverageDecimals = 6;
        const struct {
            const char* name;
            Field field;
            int decimals;
        } optional[] = {{"count", kCount, 0},
                        {"product_code", kProductCode, 0},
                        {"average_weight", kAverageWeight, kAverageDecimals},
                        {"manufactured", kManufactureDate, 0},
                        {"expires", kExpiryDate, 0}};
        for (const auto& extra : optional) {
            std::string value = Format(extra.field, extra.decimals);
            if (!value.empty()) reading.fields.push_back({extra.name, value});
        }
        return reading;
    }

private:
    std::string Format(Field field, int decimals) const {
        const double value = ObtemInformacao(options_.slot, field);
        if (value == kNoValue) return {};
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
