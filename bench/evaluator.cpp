// The built-in evaluator on the table's hot path: a cell expression answered from the cache,
// the table's full exchange for one cell, and expressions the cache has never seen.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "expr/DefaultEvaluatorProvider.h"
#include "text/Numbers.h"
#include "text/Utf.h"

namespace {

std::vector<std::u16string> DistinctCellExpressions(size_t count) {
    std::vector<std::u16string> expressions;
    expressions.reserve(count);
    for (size_t i = 0; i < count; ++i)
        expressions.push_back(partfam::ToUtf16(std::to_string(i % 500) + "." + std::to_string(i % 7) + "mm*2+" +
                                               std::to_string(i / 500) + "mm"));
    return expressions;
}

void BM_CachedCellExpression(benchmark::State& state) {
    CDefaultEvaluatorProvider provider;
    const std::u16string expression = u"12.5 mm * 2 + 3 mm";
    const std::u16string unit = u"mm";
    double value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(provider.EvaluateExpression(expression, unit, value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CachedCellExpression);

// GetBaseUnit, EvaluateExpression and ConvertUnit of the "%g" text, as the table does per cell.
void BM_CachedTableCell(benchmark::State& state) {
    CDefaultEvaluatorProvider provider;
    const std::u16string expression = u"12.5mm*2+3mm";
    const std::u16string unit = u"mm";
    std::u16string base;
    double value = 0;
    for (auto _ : state) {
        provider.GetBaseUnit(unit, base);
        provider.EvaluateExpression(expression, unit, value);
        provider.ConvertUnit(partfam::FormatGeneral(value), base, unit, value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CachedTableCell);

// Every evaluation reads its expression anew (caching off).
void BM_UncachedDistinctExpressions(benchmark::State& state) {
    CDefaultEvaluatorProvider provider;
    provider.SetCacheCapacity(0);
    const auto expressions = DistinctCellExpressions(10000);
    const std::u16string unit = u"mm";
    size_t i = 0;
    double value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(provider.EvaluateExpression(expressions[i], unit, value));
        i = (i + 1) % expressions.size();
    }
}
BENCHMARK(BM_UncachedDistinctExpressions);

// More distinct expressions than the cache holds: every call misses, inserts and evicts.
void BM_CacheChurn(benchmark::State& state) {
    CDefaultEvaluatorProvider provider;
    const auto expressions = DistinctCellExpressions(CDefaultEvaluatorProvider::kDefaultCacheCapacity * 3);
    const std::u16string unit = u"mm";
    size_t i = 0;
    double value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(provider.EvaluateExpression(expressions[i], unit, value));
        i = (i + 1) % expressions.size();
    }
}
BENCHMARK(BM_CacheChurn);

// A longer formula with functions and units, from the cache and without it.
void BM_FormulaWithFunctions(benchmark::State& state) {
    CDefaultEvaluatorProvider provider;
    if (state.range(0) == 0)
        provider.SetCacheCapacity(0);
    const std::u16string expression = u"max(12.5mm / cos(30 deg); 1 in) + sqrt(4 mm*mm) * round(2.4) - 0.5 mm";
    const std::u16string unit = u"mm";
    double value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.EvaluateExpression(expression, unit, value));
}
BENCHMARK(BM_FormulaWithFunctions)->Arg(0)->Arg(1)->ArgName("cached");

} // namespace

BENCHMARK_MAIN();
