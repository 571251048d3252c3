// The disk table cache: reopening a 10,000-member, 30-column family (6 formula columns, two of
// them chained) and reading every cell, with a warm cache file against a cold evaluation.
//
// *Read benchmarks time the reads alone (opening and closing paused); *OpenRead ones time the
// whole session a host sees: open, read every cell, close. ColdOpenReadSave starts from an empty
// cache folder each time, so it adds writing the file to a cold session.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cache/detail/CacheIdentity.h"
#include "partfam.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/FamilyGenerator.h"
#include "support/TableReads.h"

namespace {

// The shared evaluation family, and a cache folder of the benchmarks' own.
struct Input {
    const std::u16string& familyXml;
    const std::vector<std::u16string>& stringXmls;
    std::string folder;
};

const Input& TheInput() {
    static const std::unique_ptr<Input> input = [] {
        partfam::platform::SetUserLocaleOverride("en_US");
        const auto& family = partfam::bench::EvaluationBenchmarkFamily();
        auto in = std::make_unique<Input>(Input{family.familyXml, family.stringXmls, {}});
        std::string pattern = partfam::platform::JoinPath(partfam::platform::TempFolder(), "bench-cache-XXXXXX");
        if (::mkdtemp(&pattern[0]))
            in->folder = pattern;
        return in;
    }();
    return *input;
}

std::string CachePath() {
    return partfam::platform::JoinPath(TheInput().folder, "TableCache_1033.dat");
}

void ClearCache() {
    std::remove(CachePath().c_str());
    std::remove((CachePath() + ".id").c_str());
    std::remove((CachePath() + ".shape").c_str());
}

std::unique_ptr<CEncapFamily> Open(bool cached) {
    const Input& input = TheInput();
    return std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls,
                                          cached ? partfam::ToUtf16(input.folder) : std::u16string(),
                                          new CDefaultEvaluatorProvider, false);
}

size_t Cells() {
    static const size_t cells = [] {
        auto family = Open(false);
        const CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        return table.GetRowsCount() * table.GetColumnsCount();
    }();
    return cells;
}

// Writes the cache file once, from a cold session.
void WarmUp() {
    ClearCache();
    auto family = Open(true);
    partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable());
}

void Report(benchmark::State& state) {
    const size_t cells = Cells();
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(cells) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::error_code error;
    const auto size = std::filesystem::file_size(CachePath(), error);
    if (!error)
        state.counters["file_bytes_per_cell"] = static_cast<double>(size) / static_cast<double>(cells);
}

void BM_ReadCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open(false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable()));
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    Report(state);
}

void BM_ReadWarm(benchmark::State& state) {
    WarmUp();
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open(true);
        state.ResumeTiming();
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable()));
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    Report(state);
}

void BM_ColdOpenRead(benchmark::State& state) {
    for (auto _ : state) {
        auto family = Open(false);
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable()));
    }
    Report(state);
}

void BM_WarmOpenRead(benchmark::State& state) {
    WarmUp();
    for (auto _ : state) {
        auto family = Open(true);
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable()));
    }
    Report(state);
}

void BM_ColdOpenReadSave(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ClearCache();
        state.ResumeTiming();
        auto family = Open(true);
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable()));
    }
    Report(state);
}

// Opening alone, with the cache file read, to set the sessions above against.
void BM_OpenWarm(benchmark::State& state) {
    WarmUp();
    for (auto _ : state)
        benchmark::DoNotOptimize(Open(true));
    Report(state);
}

// The store alone: reading the warm file, and writing it again. The store is given the family's
// identity with its evaluator's name, as the family names its values, without which the file's
// companion would not let it read the file.
std::u16string TheIdentity() {
    const Input& input = TheInput();
    return partfam::TableCacheIdentity(partfam::FamilyCacheIdentity(input.familyXml, input.stringXmls, false, 0),
                                       CDefaultEvaluatorProvider().GetCacheIdentity());
}

void BM_StoreLoad(benchmark::State& state) {
    WarmUp();
    const std::u16string identity = TheIdentity();
    for (auto _ : state) {
        CValueStore store(partfam::ToUtf16(TheInput().folder), identity);
        if (store.GetRowCount() == 0)
            state.SkipWithError("the store did not read the cache file");
    }
    Report(state);
}

void BM_StoreSave(benchmark::State& state) {
    WarmUp();
    CValueStore store(partfam::ToUtf16(TheInput().folder), TheIdentity());
    if (store.GetRowCount() == 0)
        state.SkipWithError("the store did not read the cache file");
    const std::vector<std::u16string> columns = store.FileColumns();
    for (auto _ : state) {
        store.MarkDirty();
        store.SaveCacheFile(columns);
    }
    Report(state);
}

// Every cell of the warm file without the family (partfam::CachedTable), as a warm `eval` reads
// them: companion, shape and one pass over the file, to set against StoreLoad.
void BM_CachedTableRead(benchmark::State& state) {
    WarmUp();
    const std::u16string identity = TheIdentity();
    for (auto _ : state) {
        partfam::CachedTable table;
        std::vector<size_t> columns;
        bool read = table.Open(TheInput().folder, identity);
        for (size_t c = 0; c < table.ColumnCount(); ++c)
            columns.push_back(c);
        read = read && table.ReadValues(table.Languages().empty() ? u"" : table.Languages().front(), columns);
        if (!read)
            state.SkipWithError("the warm read did not answer");
        benchmark::DoNotOptimize(table.RowCount());
    }
    Report(state);
}

// What naming the family costs each open with a cache folder.
void BM_Identity(benchmark::State& state) {
    const Input& input = TheInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(partfam::FamilyCacheIdentity(input.familyXml, input.stringXmls, false, 0));
}

BENCHMARK(BM_ReadCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdOpenRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmOpenRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdOpenReadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedTableRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identity)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    if (!TheInput().folder.empty())
        std::filesystem::remove_all(TheInput().folder, ignored);
    return 0;
}
