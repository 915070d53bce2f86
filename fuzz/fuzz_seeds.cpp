// fuzz_seeds: writes the starting corpora of the fuzz targets into the directories given,
//   fuzz_seeds DECODER_DIR PARAMETER_DIR
// The decoder corpus is made of the sample frames of every catalogue model's frame format,
// each delivered in one read and in reads of a few bytes, through both ways of calling the
// decoder, and for the HW format after a price write that the scale acknowledges. The
// parameter corpus holds a record of each layout.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "decoders/frame_format.h"
#include "decoders/model_catalog.h"
#include "fuzz_link.h"

namespace {

// The script that delivers `bytes` in reads of at most `chunk` bytes (see fuzz_link.h).
std::string Script(std::string_view bytes, std::size_t chunk) {
    std::string script;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::string_view part = bytes.substr(at, chunk);
        script += static_cast<char>(part.size() - 1);
        script += part;
    }
    return script;
}

bool Write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds DECODER_DIR PARAMETER_DIR\n");
        return 2;
    }
    const std::filesystem::path decoders = argv[1];
    const std::filesystem::path parameters = argv[2];
    std::filesystem::create_directories(decoders);
    std::filesystem::create_directories(parameters);

    const auto models = dalvex::fuzz::CatalogueModels();
    int written = 0;
    bool ok = true;
    for (std::size_t index = 0; index < models.size(); ++index) {
        const dalvex::FrameFormat& format = *dalvex::FindModel(models[index])->format;
        int sample = 0;
        for (std::string_view frame : format.samples) {
            for (const char mode : {'\x00', '\x01'}) {
                for (const std::size_t chunk : {std::size_t{254}, std::size_t{5}}) {
                    std::string input{static_cast<char>(index), mode};
                    input += Script(frame, chunk);
                    const std::string name =
                        "model" + std::to_string(models[index]) + "-" + std::to_string(sample) +
                        "-" + std::to_string(int{mode}) + "-" + std::to_string(chunk);
                    ok = Write(decoders / name, input) && ok;
                    ++written;
                }
            }
            ++sample;
        }
    }
    // A price of 12,50 per kilogram that the HW scale acknowledges, then its reading.
    for (std::size_t index = 0; index < models.size(); ++index) {
        const dalvex::FrameFormat& format = *dalvex::FindModel(models[index])->format;
        if (models[index] != 9 || format.samples.empty()) continue;
        std::string input{static_cast<char>(index), '\x02', '\x06'};
        input += "001250";
        input += Script("\x06", 254) + Script(format.samples[0], 254);
        ok = Write(decoders / "price-write", input) && ok;
        ++written;
    }

    ok = Write(parameters / "serial", "001096000000.000.000.0000000\r\n") && ok;
    ok = Write(parameters / "ethernet", "090096001192.168.000.0101001\r\n") && ok;
    ok = Write(parameters / "short", "00109600\r\n") && ok;
    if (!ok) {
        std::fprintf(stderr, "fuzz_seeds: cannot write the corpora\n");
        return 1;
    }
    std::printf("%d decoder seeds from %zu models, 3 parameter seeds\n", written, models.size());
    return 0;
}
