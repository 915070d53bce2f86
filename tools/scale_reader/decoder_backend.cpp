// The decoder backend: the client opens the serial port itself with AttachScale, in the
// framing the model needs, and calls the model's decoder export for each reading, as a program
// that drives a decoder directly does. Only libDalvex.so's public interface is used: the model
// range comes from GetScaleRecordCount, the framing and the decoder of each model from the
// rules the header states.
#include <dalvex/Dalvex.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

// The decoders with exports of their own; every other model is read through ReadScale.
enum class Decoder { kScale, kHw, kQmr, kZq, kQmtCounting, kLd2052 };

Decoder DecoderOf(int32_t model) {
    switch (model) {
        case 9:
            return Decoder::kHw;
        case 10:
        case 11:
            return Decoder::kQmr;
        case 13:
            return Decoder::kZq;
        case 21:
            return Decoder::kQmtCounting;
        case 22:
            return Decoder::kLd2052;
        default:
            return Decoder::kScale;
    }
}

// Buffers of the sizes the header gives, zero-filled; they live from one reading to the next,
// since a reading in motion leaves the previous values in place.
struct Texts {
    char gross[9], tare[9], net[9], unit[3], count[6], productCode[7], unitPrice[7], totalPrice[7],
        averageWeight[9], manufactureDate[7], expiryDate[7];
};

class DecoderBackend final : public ReadingBackend {
  public:
    explicit DecoderBackend(const ReaderOptions& options) : options_(options) {}

    ~DecoderBackend() override {
        if (attached_) DettachScale(&handle_);
    }

    OpenFailure Open(std::string& error) override {
        if (options_.model < 0 || options_.model >= GetScaleRecordCount()) {
            error = "unknown model " + std::to_string(options_.model) + ": " + ModelRange();
            return OpenFailure::kUsage;
        }
        // 7 data bits, even parity and two stop bits for models 0, 2 and 3; 8N1 otherwise.
        const bool sevenEvenTwo = options_.model == 0 || options_.model == 2 || options_.model == 3;
        const int32_t code =
            AttachScale(&handle_, options_.port, options_.baud, sevenEvenTwo ? 7 : 8,
                        sevenEvenTwo ? 2 : 0, sevenEvenTwo ? 2 : 0);
        if (code != DALVEX_ATTACH_OK) {
            error = "cannot open COM" + std::to_string(options_.port) + " (AttachScale " +
                    std::to_string(code) + "): " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        attached_ = true;
        if (options_.trace && !AtivaRastreioPorta(&handle_, true)) {
            error = "cannot trace COM" + std::to_string(options_.port) + ": " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        return OpenFailure::kNone;
    }

    int32_t Trace(uint64_t after, DalvexTraceRecord* records, int32_t room) override {
        return ObtemRastreioPorta(&handle_, after, records, room);
    }

    Reading Next() override {
        Reading reading;
        Texts& t = texts_;
        switch (DecoderOf(options_.model)) {
            case Decoder::kHw:
                reading.status = ReadHW(&handle_, t.net, t.unitPrice, t.totalPrice, t.productCode);
                Add(reading, {{"net", t.net},
                              {"unit_price", t.unitPrice},
                              {"total_price", t.totalPrice},
                              {"product_code", t.productCode}});
                break;
            case Decoder::kQmr:
                reading.status = ReadQMR(&handle_, t.gross, t.tare, t.net, t.count, t.productCode);
                Add(reading, {{"gross", t.gross},
                              {"tare", t.tare},
                              {"net", t.net},
                              {"count", t.count},
                              {"product_code", t.productCode}});
                break;
            case Decoder::kZq:
                reading.status = ReadZQ(&handle_, t.gross, t.tare, t.net, t.count, t.productCode,
                                        t.averageWeight, t.manufactureDate, t.expiryDate);
                Add(reading, {{"gross", t.gross},
                              {"tare", t.tare},
                              {"net", t.net},
                              {"count", t.count},
                              {"product_code", t.productCode},
                              {"average_weight", t.averageWeight},
                              {"manufacture_date", t.manufactureDate},
                              {"expiry_date", t.expiryDate}});
                break;
            case Decoder::kQmtCounting:
            case Decoder::kLd2052:
                reading.status =
                    DecoderOf(options_.model) == Decoder::kLd2052
                        ? ReadLD2052(&handle_, t.gross, t.tare, t.net, t.count, t.averageWeight)
                        : ReadQMTContadora(&handle_, t.gross, t.tare, t.net, t.count,
                                           t.averageWeight);
                Add(reading, {{"gross", t.gross},
                              {"tare", t.tare},
                              {"net", t.net},
                              {"count", t.count},
                              {"average_weight", t.averageWeight}});
                break;
            case Decoder::kScale:
                reading.status =
                    ReadScale(&handle_, options_.model, t.gross, t.tare, t.net, t.unit);
                Add(reading, {{"gross", t.gross}, {"tare", t.tare}, {"net", t.net}});
                if (t.unit[0] != '\0') {
                    reading.fields.push_back(
                        {"unit", std::string(t.unit, strnlen(t.unit, 2)), true});
                } else {
                    reading.fields.push_back({"unit", std::nullopt, true});
                }
                break;
        }
        return reading;
    }

  private:
    struct Named {
        const char* name;
        const char* text;
    };

    static void Add(Reading& reading, std::initializer_list<Named> texts) {
        for (const Named& named : texts)
            reading.fields.push_back({named.name, NumberForm(named.text)});
    }

    ReaderOptions options_;
    Texts texts_{};
    HANDLE handle_ = nullptr;
    bool attached_ = false;
};

}  // namespace

std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options) {
    return std::make_unique<DecoderBackend>(options);
}

std::optional<std::string> NumberForm(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
    std::string whole;
    std::string fraction;
    bool point = false;
    for (const char c : text) {
        if (c == ',' || c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? fraction : whole) += c;
        } else {
            return std::nullopt;
        }
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
    std::string number = (negative && !zero ? "-" : "") + whole;
    if (point && !fraction.empty()) number += "." + fraction;
    return number;
}

}  // namespace dalvex::reader
