// Throughput of the QMT continuous decoder and of the digit check.
//
//   ParseQMTContinuous  one located frame into texts (items = frames)
//   ReadQMTContinuous   one call over a link on which the same 200-byte block of streamed
//                       frames has always arrived: the read of a frame, the taking of the
//                       rest of the block, the search for the latest complete frame and its
//                       decoding (items = calls, each yielding one frame)
//   CheckDigits         the check over the 8 characters of a weight text
//   Parse/<format>/<n>  the parse of every frame format in the model catalogue over its
//                       sample frame n (items = frames); a new format is measured as soon
//                       as a catalogue row points at it
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "decoders/model_catalog.h"
#include "decoders/qmt_continuous.h"
#include "decoders/reading_texts.h"

namespace {

std::string Frame(char a, char b, const char* weight, const char* tare) {
    return std::string(1, '\x02') + a + b + ' ' + weight + tare + '\r';
}

// A link on which the same block has always arrived, as a scale streaming without pause: a
// read takes the block's start, what has arrived is the rest of it.
class StreamingLink final : public dalvex::Link {
  public:
    explicit StreamingLink(std::string block) : block_(std::move(block)) {}
    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = static_cast<uint32_t>(std::min<std::size_t>(count, block_.size()));
        std::memcpy(buffer, block_.data(), got);
        taken_ = got;
        return true;
    }
    bool ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = static_cast<uint32_t>(std::min<std::size_t>(count, block_.size() - taken_));
        std::memcpy(buffer, block_.data() + taken_, got);
        taken_ += got;
        return true;
    }
    bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
        written = count;
        return true;
    }
    void Close() override {}

  private:
    const std::string block_;
    std::size_t taken_ = 0;
};

void BM_ParseQMTContinuous(benchmark::State& state) {
    // Negative, two decimals, space and point in the weight: every step of the decoding.
    const std::string frame = Frame('4', '2', " 12.34", "  0.10");
    char gross[dalvex::kWeightTextSize];
    char tare[dalvex::kWeightTextSize];
    char net[dalvex::kWeightTextSize];
    char unit[dalvex::kUnitTextSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalvex::ParseQMTContinuous(frame.data(), gross, tare, net, unit));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseQMTContinuous);

void BM_ReadQMTContinuous(benchmark::State& state) {
    // Eleven whole frames and the start of a twelfth: 200 bytes, as they have arrived.
    std::string stream;
    for (int i = 0; i < 12; ++i) stream += Frame('2', '0', "001234", "000100");
    stream.resize(200);
    StreamingLink link(stream);
    dalvex::Channel channel(link);
    char gross[dalvex::kWeightTextSize];
    char tare[dalvex::kWeightTextSize];
    char net[dalvex::kWeightTextSize];
    char unit[dalvex::kUnitTextSize];
    for (auto _ : state) {
        const int result = dalvex::ReadQMTContinuous(channel, 0, gross, tare, net, unit);
        if (result != dalvex::kReadStable) {
            state.SkipWithError("the block did not decode");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ReadQMTContinuous);

void BM_CheckDigits(benchmark::State& state) {
    const char source[] = " -12.50 ";
    char text[sizeof source];
    for (auto _ : state) {
        std::memcpy(text, source, sizeof source);
        benchmark::DoNotOptimize(dalvex::CheckDigits(text, 8));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDigits);

void BM_ParseSample(benchmark::State& state, const dalvex::FrameFormat* format, int32_t model,
                    std::string sample) {
    dalvex::ReadingTexts texts{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(format->parse(sample, model, texts));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One benchmark per sample of every format with a parse, each format once.
const bool kParsesRegistered = [] {
    std::vector<const dalvex::FrameFormat*> seen;
    for (int32_t model = 0; model < dalvex::kModelCount; ++model) {
        const dalvex::FrameFormat* format = dalvex::FindModel(model)->format;
        if (format->parse == nullptr) continue;
        if (std::find(seen.begin(), seen.end(), format) != seen.end()) continue;
        seen.push_back(format);
        for (std::size_t i = 0; i < format->samples.size(); ++i) {
            const std::string name = std::string("Parse/") + format->name + "/" + std::to_string(i);
            benchmark::RegisterBenchmark(name.c_str(), BM_ParseSample, format, model,
                                         std::string(format->samples[i]));
        }
    }
    return true;
}();

}  // namespace
