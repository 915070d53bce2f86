// The decoder backend: the client opens the serial port itself with AttachScale, in the
// framing the model needs, and calls the model's decoder with slot -1 for each reading, as a
// program that drives a decoder directly does (ReadScale, ReadHW, ...). Framing, decoder and
// the texts it fills come from the model catalogue, so every model with a decoder is read
// and shows exactly the fields it fills.
#include <cstring>
#include <string>

#include "api/Dalvex.h"
#include "decoders/model_catalog.h"
#include "scale_reader/reading_backend.h"

namespace dalvex::reader {
namespace {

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

class DecoderBackend final : public ReadingBackend {
public:
    explicit DecoderBackend(const ReaderOptions& options) : options_(options) {}

    ~DecoderBackend() override {
        if (attached_) DettachScale(&handle_);
    }

    bool Open(std::string& error) override {
        const ModelInfo* info = FindModel(options_.model);
        if (info == nullptr) {
            error = "unknown model " + std::to_string(options_.model) + ": models are 0 to " +
                    std::to_string(kModelCount - 1);
            return false;
        }
        if (info->format == nullptr) {
            error = "model " + std::to_string(options_.model) + " (" + info->name +
                    ") has no decoder in this build";
            return false;
        }
        const SerialFraming framing = FramingOf(options_.model);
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
        // The texts live from one reading to the next: a reading in motion leaves the
        // previous values in place, as it does for the reader thread.
        Reading reading;
        reading.status = ReadModelSlot(handle_, options_.model, texts_, -1);
        for (TextRole role : FindModel(options_.model)->format->decoder.roles) {
            std::string name = TextRoleName(role);
            for (char& c : name) {
                if (c == ' ') c = '_';
            }
            const char* text = TextOf(texts_, role);
            reading.fields.push_back({name, std::string(text, strnlen(text, TextSize(role)))});
        }
        return reading;
    }

private:
    ReaderOptions options_;
    ReadingTexts texts_{};
    HANDLE handle_ = nullptr;
    bool attached_ = false;
};

}  // namespace

std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options) {
    return std::make_unique<DecoderBackend>(options);
}

}  // namespace dalvex::reader
