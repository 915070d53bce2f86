// The decoder backend: the client opens the serial port itself with AttachScale, in the
// framing the model needs, and calls the model's decoder export for each reading, as a program
// that drives a decoder directly does. Only libDalvex.so's public interface is used: the
// framing and the decoder export of each model come from its description
// (ObtemDescricaoModelo).
#include <dalvex/Dalvex.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

// Buffers of the sizes the header gives, zero-filled; they live from one reading to the next,
// since a reading in motion leaves the previous values in place.
struct Texts {
    char gross[9], tare[9], net[9], unit[3], count[6], productCode[7], unitPrice[7], totalPrice[7],
        averageWeight[9], manufactureDate[7], expiryDate[7];
};

struct Named {
    const char* name;
    const char* text;
};

void Add(Reading& reading, std::initializer_list<Named> texts) {
    for (const Named& named : texts) reading.fields.push_back({named.name, NumberForm(named.text)});
}

// The two counting decoders (C++ exports) take the same five texts.
template <auto Read>
void ReadCounting(HANDLE* handle, int32_t, Texts& t, Reading& reading) {
    reading.status = Read(handle, t.gross, t.tare, t.net, t.count, t.averageWeight);
    Add(reading, {{"gross", t.gross},
                  {"tare", t.tare},
                  {"net", t.net},
                  {"count", t.count},
                  {"average_weight", t.averageWeight}});
}

// The decoder exports by name, as a model's description names the one that reads it, each
// with the texts it fills.
using ExportRead = void (*)(HANDLE* handle, int32_t model, Texts& t, Reading& reading);

constexpr struct {
    const char* name;
    ExportRead read;
} kDecoderExports[] = {
    {"ReadScale",
     [](HANDLE* handle, int32_t model, Texts& t, Reading& reading) {
         reading.status = ReadScale(handle, model, t.gross, t.tare, t.net, t.unit);
         Add(reading, {{"gross", t.gross}, {"tare", t.tare}, {"net", t.net}});
         if (t.unit[0] != '\0') {
             reading.fields.push_back({"unit", std::string(t.unit, strnlen(t.unit, 2)), true});
         } else {
             reading.fields.push_back({"unit", std::nullopt, true});
         }
     }},
    {"ReadHW",
     [](HANDLE* handle, int32_t, Texts& t, Reading& reading) {
         reading.status = ReadHW(handle, t.net, t.unitPrice, t.totalPrice, t.productCode);
         Add(reading, {{"net", t.net},
                       {"unit_price", t.unitPrice},
                       {"total_price", t.totalPrice},
                       {"product_code", t.productCode}});
     }},
    {"ReadQMR",
     [](HANDLE* handle, int32_t, Texts& t, Reading& reading) {
         reading.status = ReadQMR(handle, t.gross, t.tare, t.net, t.count, t.productCode);
         Add(reading, {{"gross", t.gross},
                       {"tare", t.tare},
                       {"net", t.net},
                       {"count", t.count},
                       {"product_code", t.productCode}});
     }},
    {"ReadZQ",
     [](HANDLE* handle, int32_t, Texts& t, Reading& reading) {
         reading.status = ReadZQ(handle, t.gross, t.tare, t.net, t.count, t.productCode,
                                 t.averageWeight, t.manufactureDate, t.expiryDate);
         Add(reading, {{"gross", t.gross},
                       {"tare", t.tare},
                       {"net", t.net},
                       {"count", t.count},
                       {"product_code", t.productCode},
                       {"average_weight", t.averageWeight},
                       {"manufacture_date", t.manufactureDate},
                       {"expiry_date", t.expiryDate}});
     }},
    {"ReadQMTContadora", ReadCounting<ReadQMTContadora>},
    {"ReadLD2052", ReadCounting<ReadLD2052>},
};

class DecoderBackend final : public ReadingBackend {
  public:
    explicit DecoderBackend(const ReaderOptions& options) : options_(options) {}

    ~DecoderBackend() override {
        // Detaches only after a successful Open, since a failed or never attempted attach leaves
        // nothing to release.
        if (attached_) DettachScale(&handle_);
    }

    OpenFailure Open(std::string& error) override {
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (!ObtemDescricaoModelo(options_.model, &info)) {
            error = "unknown model " + std::to_string(options_.model) + ": " + ModelRange();
            return OpenFailure::kUsage;
        }
        for (const auto& decoder : kDecoderExports) {
            if (std::strcmp(decoder.name, info.decoder) == 0) read_ = decoder.read;
        }
        if (read_ == nullptr) {
            error = "model " + std::to_string(options_.model) + " is read by " + info.decoder +
                    ", which this program does not call";
            return OpenFailure::kRuntime;
        }
        // A USB HID scale has a device of its own instead of a serial line.
        const bool hid = info.link == DALVEX_LINK_HID;
        port_ = (hid ? "HID" : "COM") + std::to_string(options_.port);
        const int32_t code = hid ? AttachHidScale(&handle_, options_.port)
                                 : AttachScale(&handle_, options_.port, options_.baud,
                                               info.dataBits, info.stopBits, info.parity);
        if (code != DALVEX_ATTACH_OK) {
            error = "cannot open " + port_ + " (" + (hid ? "AttachHidScale " : "AttachScale ") +
                    std::to_string(code) + "): " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        attached_ = true;
        if (options_.trace && !AtivaRastreioPorta(&handle_, true)) {
            error = "cannot trace " + port_ + ": " + LastErrorText();
            return OpenFailure::kRuntime;
        }
        return OpenFailure::kNone;
    }

    int32_t Trace(uint64_t after, DalvexTraceRecord* records, int32_t room) override {
        return ObtemRastreioPorta(&handle_, after, records, room);
    }

    // DettachScale fails a read blocked on the port in another thread at once; the handle
    // variable itself is left as it was, so the destructor's DettachScale finds it closed.
    void Interrupt() override { DettachScale(&handle_); }

    Reading Next() override {
        Reading reading;
        read_(&handle_, options_.model, texts_, reading);
        return reading;
    }

  private:
    ReaderOptions options_;
    ExportRead read_ = nullptr;
    std::string port_;  // "COM1", "HID1"
    // Value-initialised to zeros, so every text is a valid empty string before the first reading.
    Texts texts_{};
    HANDLE handle_ = nullptr;
    bool attached_ = false;
};

}  // namespace

// The backend comes back unopened, with its own copy of the options; the port is attached only by
// Open.
std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options) {
    return std::make_unique<DecoderBackend>(options);
}

// Rewrites a decoder's text as a plain decimal number, or gives nullopt when it is not one. Outer
// spaces go, a comma or point becomes '.', leading zeros are dropped and fraction digits are kept:
// " -0012,50" gives "-12.50". Blank text, a lone sign and a space after the sign all give nullopt.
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
            // A second separator is refused, so grouped digits such as "1.234,5" are not a number
            // here.
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? fraction : whole) += c;
        } else {
            return std::nullopt;
        }
    }
    // Without this check a lone sign or separator would come out as "0".
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // An all-zero or empty whole part becomes a single "0", so ",5" gives "0.5" and "000" gives
    // "0".
    const std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    // A minus is dropped when all digits are zero: "-0,00" gives "0.00", while "-0,01" keeps its
    // sign as "-0.01".
    const bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
    std::string number = (negative && !zero ? "-" : "") + whole;
    // A separator with no digits after it is left out, so "12," gives "12".
    if (point && !fraction.empty()) number += "." + fraction;
    return number;
}

}  // namespace dalvex::reader
