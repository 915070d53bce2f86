// The decoder backend: the client opens the serial port itself with AttachScale, in the
// framing the model needs, and calls the exported decoder for each reading, as a program
// that drives a decoder directly does: ReadScale for the models of the dispatch, ReadHW for
// the price-computing scales (model 9), ReadZQ for the ZQ counting indicators (model 13).
#include <string>

#include "api/Dalvex.h"
#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kTwoStopBits = 2;
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityEven = 2;

struct Framing {
    uint8_t dataBits;
    uint8_t stopBits;
    uint8_t parity;
};

// The QMT continuous family runs 7 data bits, even parity, two stop bits; every other model
// 8 data bits, no parity, one stop bit.
Framing FramingOf(int32_t model) {
    if (model == 0 || model == 2 || model == 3) return {7, kTwoStopBits, kParityEven};
    return {8, kOneStopBit, kParityNone};
}

constexpr int32_t kPriceScaleModel = 9;
constexpr int32_t kZqModel = 13;

// Models whose decoders have exports of their own that this backend does not drive yet;
// ReadScale gives 0 for them.
bool HasOtherDecoder(int32_t model) {
    switch (model) {
        case 10:
        case 11:
        case 21:
        case 22:
            return true;
        default:
            return false;
    }
}

std::string AttachFailure(int32_t code) {
    // The library's own text for the code, then what it means here.
    switch (code) {
        case -2:
            return "Erro abrindo porta de comunicação especificada. (The port does not exist: "
                   "no COMn entry in the working directory and no /dev/ttyS device.)";
        case -3:
            return "Porta de comunicação inválida. (The entry is not a serial port.)";
        case -4:
            return "Muitos arquivos abertos. (Too many open files.)";
        case -5:
            return "Acesso a porta de comunicação não permitido. (The port is in use by "
                   "another program, or access is denied.)";
        case -6:
            return "Erro setando parâmetros de comunicação. (The port refused the line "
                   "settings.)";
        case -7:
            return "Erro setando timeout de comunicação. (The port refused the time-outs.)";
        case -106:
            return "Input inválido.";
        default:
            return "Erro Genérico.";
    }
}

std::string ModelName(int32_t model) {
    char name[64] = {};
    ObtemNomeBalanca(model, name);
    return name;
}

class DecoderBackend final : public ReadingBackend {
public:
    explicit DecoderBackend(const ReaderOptions& options) : options_(options) {}

    ~DecoderBackend() override {
        if (attached_) DettachScale(&handle_);
    }

    bool Open(std::string& error) override {
        const int32_t models = GetScaleRecordCount();
        if (options_.model < 0 || options_.model >= models) {
            error = "unknown model " + std::to_string(options_.model) + ": models are 0 to " +
                    std::to_string(models - 1);
            return false;
        }
        if (HasOtherDecoder(options_.model)) {
            error = "model " + std::to_string(options_.model) + " (" +
                    ModelName(options_.model) +
                    ") has a decoder of its own, which this reader does not drive yet";
            return false;
        }
        const Framing framing = FramingOf(options_.model);
        const int32_t code = AttachScale(&handle_, options_.port, options_.baud, framing.dataBits,
                                         framing.stopBits, framing.parity);
        if (code != 0) {
            error = "cannot open COM" + std::to_string(options_.port) + " (AttachScale " +
                    std::to_string(code) + "): " + AttachFailure(code);
            return false;
        }
        attached_ = true;
        return true;
    }

    Reading Next() override {
        Reading reading;
        if (options_.model == kPriceScaleModel) {
            // The texts live from one reading to the next: a reading in motion leaves the
            // previous values in place.
            reading.status =
                ReadHW(&handle_, hw_.net, hw_.unitPrice, hw_.totalPrice, hw_.productCode);
            reading.fields = {{"net", hw_.net},
                              {"unit_price", hw_.unitPrice},
                              {"total_price", hw_.totalPrice},
                              {"product_code", hw_.productCode}};
            return reading;
        }
        if (options_.model == kZqModel) {
            reading.status = ReadZQ(&handle_, zq_.gross, zq_.tare, zq_.net, zq_.count, zq_.code,
                                    zq_.average, zq_.manufactured, zq_.expires);
            reading.fields = {{"gross", zq_.gross},     {"tare", zq_.tare},
                              {"net", zq_.net},         {"count", zq_.count},
                              {"product_code", zq_.code}, {"average_weight", zq_.average},
                              {"manufactured", zq_.manufactured}, {"expires", zq_.expires}};
            return reading;
        }
        // The texts live on too: a KV indicator's answer without a tare takes the tare of
        // the previous reading from the tare text.
        reading.status =
            ReadScale(&handle_, options_.model, four_.gross, four_.tare, four_.net, four_.unit);
        reading.fields = {{"gross", four_.gross},
                          {"tare", four_.tare},
                          {"net", four_.net},
                          {"unit", four_.unit}};
        return reading;
    }

private:
    struct WeightTexts {
        char gross[9] = {};
        char tare[9] = {};
        char net[9] = {};
        char unit[3] = {};
    };
    struct CountingTexts {
        char gross[9] = {};
        char tare[9] = {};
        char net[9] = {};
        char count[6] = {};
        char code[7] = {};
        char average[9] = {};
        char manufactured[7] = {};
        char expires[7] = {};
    };

    struct PriceScaleTexts {
        char net[9] = {};
        char unitPrice[7] = {};
        char totalPrice[7] = {};
        char productCode[7] = {};
    };

    ReaderOptions options_;
    PriceScaleTexts hw_;
    WeightTexts four_;
    CountingTexts zq_;
    HANDLE handle_ = nullptr;
    bool attached_ = false;
};

}  // namespace

std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options) {
    return std::make_unique<DecoderBackend>(options);
}

}  // namespace dalvex::reader
