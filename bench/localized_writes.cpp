// Writing every member's localized cell: each write goes to the family's string document and the
// next write finds its cell through the document's index, which the family keeps current with
// its own writes. The cost per cell must not grow with the family (it did: the index was rebuilt
// after every write, so writing all cells was quadratic). The program ends with the ratio of the
// cost per cell at 4,000 and 2,000 members; about 1 means linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

const partfam::bench::WideFamily& Input(int members) {
    static std::map<int, partfam::bench::WideFamily> families;
    auto& family = families[members];
    if (family.familyXml.empty()) {
        partfam::bench::FamilyShape shape;
        shape.members = members;
        shape.columns = 10;
        family = partfam::bench::Widen(partfam::bench::GenerateFamily(shape));
    }
    return family;
}

void BM_WriteEveryLocalizedCell(benchmark::State& state) {
    const auto& input = Input(static_cast<int>(state.range(0)));
    const std::u16string column = partfam::bench::Widen(partfam::bench::kLocalizedColumn);
    size_t cells = 0;
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto family = std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls, u"",
                                                     new CDefaultEvaluatorProvider, false);
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        const std::u16string value = u"M" + partfam::bench::Widen(std::to_string(++pass));
        std::u16string read;
        table.GetValue(table.GetRowIDByIndex(0), column, read); // the index is built once, as a host's first read does
        state.ResumeTiming();
        for (const std::u16string& row : table.GetAllRowIDs())
            table.SetValue(row, column, value, true);
        cells = table.GetRowsCount();
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    state.counters["us_per_cell"] = benchmark::Counter(
        static_cast<double>(cells) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteEveryLocalizedCell)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Remembers the cost per cell of each size for the ratio printed at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("us_per_cell");
            if (counter != run.counters.end() && run.run_type == Run::RT_Iteration)
                perCell[run.benchmark_name()] = counter->second.value;
        }
    }
    std::map<std::string, double> perCell;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto small = reporter.perCell.find("BM_WriteEveryLocalizedCell/2000");
    const auto large = reporter.perCell.find("BM_WriteEveryLocalizedCell/4000");
    if (small != reporter.perCell.end() && large != reporter.perCell.end() && small->second > 0)
        std::printf("cost per cell, 4,000 / 2,000 members: %.2f\n", large->second / small->second);
    benchmark::Shutdown();
    return 0;
}
