// Bulk editing: adding members one by one and deleting them again, and the same for columns, in
// a generated 100-member, 30-column family with two languages. Each size is timed against half
// of it in the same run; editing is linear when the time doubles with the size, and the ratios
// are printed at the end.
//
// Members are appended (as a host adds them) and deleted oldest first, so every delete takes
// the first added member out of the middle of the table; columns likewise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

const partfam::bench::WideFamily& TheFamily() {
    static const partfam::bench::WideFamily family = [] {
        partfam::bench::FamilyShape shape;
        shape.members = 100;
        return partfam::bench::Widen(partfam::bench::GenerateFamily(shape));
    }();
    return family;
}

std::unique_ptr<CEncapFamily> Open() {
    const auto& family = TheFamily();
    return std::make_unique<CEncapFamily>(family.familyXml, family.stringXmls, u"", new CDefaultEvaluatorProvider,
                                          false);
}

void BM_AddAndDeleteMembers(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open();
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        const int first = static_cast<int>(table.GetRowsCount());
        state.ResumeTiming();
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(table.InsertNewRow(static_cast<int>(table.GetRowsCount()), u""));
        for (int i = 0; i < count; ++i)
            table.DeleteRow(first);
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddAndDeleteMembers)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddAndDeleteColumns(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open();
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        const int first = static_cast<int>(table.GetColumnsCount());
        state.ResumeTiming();
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(table.InsertNewColumn(static_cast<int>(table.GetColumnsCount()),
                                                           u"X" + partfam::ToUtf16(std::to_string(i))));
        for (int i = 0; i < count; ++i)
            table.DeleteColumn(first);
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddAndDeleteColumns)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const std::string& large, const std::string& small, double limit) const {
        const auto a = m_times.find(large), b = m_times.find(small);
        if (a == m_times.end() || b == m_times.end() || b->second <= 0)
            return;
        const double ratio = a->second / b->second;
        std::printf("%-32s / %-32s = %.2f (linear: 2, limit %.1f)\n", large.c_str(), small.c_str(), ratio, limit);
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_AddAndDeleteMembers/10000", "BM_AddAndDeleteMembers/5000", 2.2);
    reporter.PrintRatio("BM_AddAndDeleteColumns/500", "BM_AddAndDeleteColumns/250", 2.2);
    benchmark::Shutdown();
    return 0;
}
