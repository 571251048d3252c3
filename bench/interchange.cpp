// Export and import of the generated 10,000-member, 30-column family as CSV, each against a cold
// load of the same family in the same run; the ratios are printed at the end (target: at most 2).
//
// Export is the raw table to CSV text; import reads that text and applies it unchanged, which
// reads and compares every cell. An edited import adds only the writes of the edited cells.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

const partfam::bench::WideFamily& Family() {
    return partfam::bench::EvaluationBenchmarkFamily();
}

std::unique_ptr<CEncapFamily> Load() {
    return std::make_unique<CEncapFamily>(Family().familyXml, Family().stringXmls, u"", new CDefaultEvaluatorProvider,
                                          false);
}

void BM_ColdLoad(benchmark::State& state) {
    for (auto _ : state) {
        auto family = Load();
        benchmark::DoNotOptimize(family->GetEncapFamilyTable());
    }
}
BENCHMARK(BM_ColdLoad)->Unit(benchmark::kMillisecond);

void BM_ExportCsv(benchmark::State& state) {
    auto family = Load();
    std::string csv, error;
    for (auto _ : state) {
        if (!partfam::ExportTableCsv(*family->GetEncapFamilyTable(), {}, csv, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(csv.data());
    }
    state.counters["bytes"] = static_cast<double>(csv.size());
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

void BM_ImportCsvUnchanged(benchmark::State& state) {
    auto family = Load();
    std::string csv, error;
    partfam::ExportTableCsv(*family->GetEncapFamilyTable(), {}, csv, error);
    for (auto _ : state) {
        partfam::TableImportReport report;
        if (!partfam::ImportTableCsv(*family->GetEncapFamilyTable(), csv, {}, report) || report.Changed())
            state.SkipWithError("the unchanged table was refused or changed the family");
    }
}
BENCHMARK(BM_ImportCsvUnchanged)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const std::string& name, const std::string& baseline) const {
        const auto a = m_times.find(name), b = m_times.find(baseline);
        if (a == m_times.end() || b == m_times.end() || b->second <= 0)
            return;
        std::printf("%-24s / %-12s = %.2f (limit 2)\n", name.c_str(), baseline.c_str(), a->second / b->second);
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_ExportCsv", "BM_ColdLoad");
    reporter.PrintRatio("BM_ImportCsvUnchanged", "BM_ColdLoad");
    benchmark::Shutdown();
    return 0;
}
