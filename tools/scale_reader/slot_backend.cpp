// The slot backend: the client starts a slot and polls its information fields, as an
// application that lets the library's reader thread do the reading does (InicializaLeitura,
// ObtemInformacao, FinalizaLeitura). The slot's stored parameters are used as they are; only
// with --save are the given ones stored first (SalvaParametrosBalancaEthernet), since the
// parameter file is a production setting shared with every other client of the directory.
#include <dalvex/Dalvex.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
// The average piece weight has decimals of its own (a ZQ indicator sends six).
constexpr int kAverageDecimals = 6;
// A value printed in the fewest digits that give it back exactly.
constexpr int kShortest = -1;

}  // namespace

bool StoredAddress(const std::string& dotted, std::string& stored) {
    unsigned groups[4];
    char tail = 0;
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &groups[0], &groups[1], &groups[2], &groups[3],
                    &tail) != 4) {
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

namespace {

struct Record {
    int32_t model = 0, port = 0, baud = 0, ethernet = 0, tcpPort = 0;
    std::string address;
};

class SlotBackend final : public ReadingBackend {
  public:
    explicit SlotBackend(const ReaderOptions& options) : options_(options) {}

    ~SlotBackend() override {
        if (started_) FinalizaLeitura(options_.slot);
    }

    OpenFailure Open(std::string& error) override {
        const std::string slot = "slot " + std::to_string(options_.slot);
        const bool given = options_.model >= 0 || options_.port > 0 || !options_.address.empty();
        if (given) {
            Record wanted;
            const OpenFailure failure = Wanted(wanted, error);
            if (failure != OpenFailure::kNone) return failure;
            if (options_.save) {
                if (!SalvaParametrosBalancaEthernet(options_.slot, wanted.model, wanted.port,
                                                    wanted.baud, wanted.ethernet,
                                                    wanted.address.c_str(), wanted.tcpPort)) {
                    error = "cannot store the parameters of " + slot + ": " + LastErrorText();
                    return OpenFailure::kRuntime;
                }
            } else if (!Stored(wanted)) {
                // Reading must not change what other clients of this directory rely on.
                error = slot + " is not stored with these parameters (Sclpars" +
                        std::to_string(options_.slot) +
                        ".sys); --save stores them, or leave out --port, --address and --model "
                        "to read with the stored ones";
                return OpenFailure::kUsage;
            }
        }
        // Switched on before the start, so that the trace has the link's first bytes.
        if (options_.trace && !AtivaRastreio(options_.slot, true)) {
            error = "cannot trace " + slot + ": " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        if (!InicializaLeitura(options_.slot)) {
            error = "cannot start " + slot + ": " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        started_ = true;
        // Field 8 counts the decimals of the net weight. A model without one (a bare gross)
        // leaves it 0, so its weights are printed as the library converted them instead.
        int32_t model = 0, port = 0, baud = 0;
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (ObtemParametrosBalanca(options_.slot, &model, &port, &baud) &&
            ObtemDescricaoModelo(model, &info)) {
            netDecimals_ = (info.fields & DALVEX_FIELD_BIT(DALVEX_FIELD_DECIMALS)) != 0;
        }
        return OpenFailure::kNone;
    }

    Reading Next() override {
        if (polled_) std::this_thread::sleep_for(kPollInterval);
        polled_ = true;
        Reading reading;
        reading.status = static_cast<int32_t>(ObtemInformacao(options_.slot, DALVEX_FIELD_STATUS));
        const int decimals =
            netDecimals_ ? static_cast<int>(ObtemInformacao(options_.slot, DALVEX_FIELD_DECIMALS))
                         : kShortest;
        const struct {
            const char* name;
            int32_t field;
            int decimals;
        } fields[] = {
            {"gross", DALVEX_FIELD_GROSS, decimals},
            {"tare", DALVEX_FIELD_TARE, decimals},
            {"net", DALVEX_FIELD_NET, decimals},
            {"count", DALVEX_FIELD_COUNT, 0},
            {"product_code", DALVEX_FIELD_PRODUCT_CODE, 0},
            {"unit_price", DALVEX_FIELD_UNIT_PRICE, 0},
            {"total_price", DALVEX_FIELD_TOTAL_PRICE, 0},
            {"average_weight", DALVEX_FIELD_AVERAGE_WEIGHT, kAverageDecimals},
            {"manufacture_date", DALVEX_FIELD_MANUFACTURE_DATE, 0},
            {"expiry_date", DALVEX_FIELD_EXPIRY_DATE, 0},
        };
        for (const auto& f : fields) {
            reading.fields.push_back({f.name, Format(f.field, f.decimals)});
        }
        return reading;
    }

    int32_t Trace(uint64_t after, DalvexTraceRecord* records, int32_t room) override {
        return ObtemRastreio(options_.slot, after, records, room);
    }

    // FinalizaLeitura ends a wait for the first reading at once.
    void Interrupt() override { FinalizaLeitura(options_.slot); }

  private:
    // The record the command line describes.
    OpenFailure Wanted(Record& wanted, std::string& error) const {
        if (options_.model < 0 || options_.model >= GetScaleRecordCount()) {
            error = options_.model < 0
                        ? "--model is needed with --port or --address"
                        : "unknown model " + std::to_string(options_.model) + ": " + ModelRange();
            return OpenFailure::kUsage;
        }
        wanted.model = options_.model;
        wanted.baud = options_.baud;
        wanted.address = "000.000.000.000";
        if (!options_.address.empty()) {
            if (!StoredAddress(options_.address, wanted.address)) {
                error = "bad address '" + options_.address + "': expected an IPv4 address";
                return OpenFailure::kUsage;
            }
            // The serial port digit is stored even for a TCP scale; the file keeps one digit.
            wanted.ethernet = 1;
            wanted.tcpPort = options_.tcpPort;
        } else if (options_.port > 0) {
            wanted.port = options_.port;
        } else {
            error = "--port or --address is needed with --model";
            return OpenFailure::kUsage;
        }
        return OpenFailure::kNone;
    }

    // Whether the slot's file holds `wanted` (for the link type it names).
    bool Stored(const Record& wanted) const {
        Record stored;
        char address[16] = {};
        if (!ObtemParametrosBalancaEthernet(options_.slot, &stored.model, &stored.port,
                                            &stored.baud, &stored.ethernet, address,
                                            &stored.tcpPort)) {
            return false;
        }
        if (stored.model != wanted.model || (stored.ethernet != 0) != (wanted.ethernet != 0)) {
            return false;
        }
        if (wanted.ethernet != 0)
            return address == wanted.address && stored.tcpPort == wanted.tcpPort;
        return stored.port == wanted.port && stored.baud == wanted.baud;
    }

    std::optional<std::string> Format(int32_t field, int decimals) const {
        const double value = ObtemInformacao(options_.slot, field);
        if (value == DALVEX_NO_VALUE) return std::nullopt;
        char text[48];
        if (decimals == kShortest) {
            const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
            return std::string(text, end);
        }
        std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals, value);
        return text;
    }

    ReaderOptions options_;
    bool started_ = false;
    bool polled_ = false;
    bool netDecimals_ = true;
};

}  // namespace

std::unique_ptr<ReadingBackend> MakeSlotBackend(const ReaderOptions& options) {
    return std::make_unique<SlotBackend>(options);
}

std::string LastErrorText() {
    char text[4096] = {};
    ObtemUltimoErro(text, sizeof text);
    return text;
}

std::string ModelRange() { return "models are 0 to " + std::to_string(GetScaleRecordCount() - 1); }

}  // namespace dalvex::reader
