// Evaluating a family: every cell of a 10,000-member, 30-column family with 6 formula columns
// (two of them chained) through the built-in evaluator, cold and warm.
#include <benchmark/benchmark.h>

#include <memory>

#include "partfam.h"
#include "support/FamilyGenerator.h"
#include "support/TableReads.h"

namespace {

// Times three stages of a family: building it, reading its cells for the first time, and reading
// them again. Open makes a separate family, with its own evaluator provider, from the benchmark
// input. The cold benchmark opens one per iteration with the clock stopped, while the warm one
// keeps a single family for its whole loop.
std::unique_ptr<CEncapFamily> Open() {
    const auto& input = partfam::bench::EvaluationBenchmarkFamily();
    return std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
}

size_t FormulaCells(CEncapFamilyTable& table) {
    size_t formulas = 0;
    for (const std::u16string& column : table.GetAllColumnIDs())
        formulas += table.hasColumnExpression(column) ? 1 : 0;
    return formulas * table.GetRowsCount();
}

void BM_EvaluateCold(benchmark::State& state) {
    size_t cells = 0, formulaCells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open();
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        cells = table.GetRowsCount() * table.GetColumnsCount();
        formulaCells = FormulaCells(table);
        state.ResumeTiming();
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
        state.PauseTiming();
        // Destroyed with the clock stopped, so that the teardown is not timed. The table reference
        // must not be used after this, so the counts are taken earlier.
        family.reset();
        state.ResumeTiming();
    }
    state.counters["cells"] = static_cast<double>(cells);
    // The inverted rate is seconds per iteration divided by cells times 1e-6, hence microseconds
    // per cell: 60,000 cells in 120 ms give 0.12 / 0.06 = 2. The time includes reading the cells
    // without a formula.
    state.counters["us_per_formula_cell"] =
        benchmark::Counter(static_cast<double>(formulaCells) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EvaluateWarm(benchmark::State& state) {
    auto family = Open();
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    // An untimed first pass, so that the loop measures repeated reads only.
    partfam::bench::ReadEveryCell(table);
    const size_t cells = table.GetRowsCount() * table.GetColumnsCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(cells) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Open(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Open());
}

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateWarm)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
