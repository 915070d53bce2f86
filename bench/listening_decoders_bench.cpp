// Parse cost per frame of the decoders of indicators that stream a bare weight, each over
// one located frame as its read hands it over (items = frames), and one read over a link
// that always delivers the same block of streamed frames (items = calls).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "decoders/digitron.h"
#include "decoders/epm.h"
#include "decoders/ld2052.h"
#include "decoders/lexus_matrix.h"
#include "decoders/reading_texts.h"
#include "decoders/saturno.h"
#include "decoders/wt300.h"

namespace {

using dalvex::kWeightTextSize;

struct Texts {
    char gross[kWeightTextSize];
    char tare[kWeightTextSize];
    char net[kWeightTextSize];
    char unit[dalvex::kUnitTextSize];
};

// Every step of each parse: spaces and a '.' in the weight, a sign where the frame has one.
void BM_ParseSaturnoSB5000(benchmark::State& state) {
    const std::string frame = "\r- 12.3 kg \n";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseSaturnoSB5000(frame.data(), t.gross));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSaturnoSB5000);

void BM_ParseWT300(benchmark::State& state) {
    const std::string frame = "ST,GS,-  12.34kg\r\n";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseWT300(frame.data(), t.gross, t.tare, t.net, t.unit));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseWT300);

void BM_ParseLD2052(benchmark::State& state) {
    const std::string frame = "\x01 12.34kg \x02";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseLD2052(frame.data(), t.gross));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLD2052);

void BM_ParseLexusMatrix(benchmark::State& state) {
    const std::string frame = "= 12.50\r\n";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseLexusMatrix(frame.data(), frame.size(), t.net));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLexusMatrix);

void BM_ParseSP2400(benchmark::State& state) {
    const std::string frame = "     1234.5 kg0000000 kg B/L\r\n";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseSP2400(frame.data(), frame.size(), t.gross));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSP2400);

void BM_ParseSP4000(benchmark::State& state) {
    const std::string frame = "       1334 kg   1234 kg B/L\r\n";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            dalvex::ParseSP4000(frame.data(), frame.size(), t.gross, t.tare, t.net));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSP4000);

void BM_ParseDigitron(benchmark::State& state) {
    const std::string frame = "\r,012.50";
    Texts t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseDigitron(frame.data(), frame.size(), t.gross));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDigitron);

// A link that answers every read with the same block, as a scale streaming without pause.
class StreamingLink final : public dalvex::Link {
  public:
    explicit StreamingLink(std::string block) : block_(std::move(block)) {}
    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = static_cast<uint32_t>(std::min<std::size_t>(count, block_.size()));
        std::memcpy(buffer, block_.data(), got);
        return true;
    }
    bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
        written = count;
        return true;
    }
    void Close() override {}

  private:
    const std::string block_;
};

void BM_ReadWT300(benchmark::State& state) {
    // Five whole frames and the start of a sixth: 100 bytes, as one read delivers them.
    std::string stream;
    for (int i = 0; i < 6; ++i) stream += "ST,GS,+0012.34kg\r\n";
    stream.resize(100);
    HANDLE channel = dalvex::RegisterLink(std::make_shared<StreamingLink>(stream));
    Texts t;
    for (auto _ : state) {
        if (dalvex::ReadWT300(channel, 18, t.gross, t.tare, t.net, t.unit, -1) != 2) {
            state.SkipWithError("the block did not decode");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    dalvex::CloseLink(channel);
}
BENCHMARK(BM_ReadWT300);

}  // namespace
