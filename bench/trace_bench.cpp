// What the byte trace costs a link's transfer: with the trace off (a link of a slot nobody
// traces, the usual case) and on (a frame copied into the slot's ring).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "acquisition/byte_trace.h"

namespace {

constexpr uint8_t kFrame[] = {0x02, 0x22, 0x20, 0x30, 0x31, 0x32, 0x33,
                              0x34, 0x30, 0x30, 0x31, 0x30, 0x30, 0x03};

// Argument 0: the trace off; 1: on.
void BM_TracedTransfer(benchmark::State& state) {
    dalvex::TraceRing ring;
    ring.Switch(state.range(0) != 0);
    dalvex::TraceTap tap;
    tap.Feed(&ring);
    for (auto _ : state) {
        tap.Read(kFrame, sizeof kFrame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TracedTransfer)->ArgName("on")->Arg(0)->Arg(1);

}  // namespace
