// Cost of producing the benchmark families themselves, so the other benchmarks can tell how much
// of their set-up time is the generator.
#include <benchmark/benchmark.h>

#include "support/FamilyGenerator.h"

namespace {

void BM_GenerateFamily(benchmark::State& state) {
    partfam::bench::FamilyShape shape;
    shape.members = static_cast<int>(state.range(0));
    shape.columns = static_cast<int>(state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const partfam::bench::GeneratedFamily family = partfam::bench::GenerateFamily(shape);
        bytes = family.familyXml.size();
        for (const std::string& strings : family.stringXmls)
            bytes += strings.size();
        benchmark::DoNotOptimize(family.familyXml.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GenerateFamily)->Args({1000, 30})->Args({10000, 30})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
