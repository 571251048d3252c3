// Localized cells: the cost of one read and one write of a member's localized value, at 2,000,
// 4,000, 10,000 and 50,000 members. Both stay lookups in the string documents' index, so the cost
// per cell must not grow with the family; the run ends with the ratios of the sizes for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

constexpr int kSample = 1000; // cells touched per iteration, spread over the whole table

std::unique_ptr<CEncapFamily> Open(int members) {
    partfam::bench::FamilyShape shape;
    shape.members = members;
    shape.columns = 8;
    shape.formulaColumns = 0;
    const auto input = partfam::bench::Widen(partfam::bench::GenerateFamily(shape));
    return std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
}

struct Fixture {
    std::unique_ptr<CEncapFamily> family;
    std::vector<std::u16string> rows; // the sample
};

Fixture& FixtureFor(int members) {
    static std::map<int, Fixture> fixtures;
    Fixture& fixture = fixtures[members];
    if (!fixture.family) {
        fixture.family = Open(members);
        const auto& all = fixture.family->GetEncapFamilyTable()->GetAllRowIDs();
        for (int i = 0; i < kSample; ++i)
            fixture.rows.push_back(all[static_cast<size_t>(i) * all.size() / kSample]);
    }
    return fixture;
}

const std::u16string kColumn = partfam::bench::Widen(partfam::bench::kLocalizedColumn);

void BM_LocalizedRead(benchmark::State& state) {
    Fixture& fixture = FixtureFor(static_cast<int>(state.range(0)));
    CEncapFamilyTable& table = *fixture.family->GetEncapFamilyTable();
    std::u16string value;
    for (auto _ : state)
        for (const std::u16string& row : fixture.rows) {
            table.ClearCachedValue(row, kColumn); // so the read goes to the string document
            table.GetValue(row, kColumn, u"de-DE", value);
            benchmark::DoNotOptimize(value);
        }
    state.SetItemsProcessed(state.iterations() * kSample);
}

void BM_LocalizedWrite(benchmark::State& state) {
    Fixture& fixture = FixtureFor(static_cast<int>(state.range(0)));
    CEncapFamilyTable& table = *fixture.family->GetEncapFamilyTable();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        for (const std::u16string& row : fixture.rows)
            table.SetValue(row, kColumn, u"de-DE", flip ? u"Schraube A" : u"Schraube B", false);
    }
    state.SetItemsProcessed(state.iterations() * kSample);
}

// Each write followed by a read of the next member: the pattern of an editor going down the table.
void BM_LocalizedWriteThenRead(benchmark::State& state) {
    Fixture& fixture = FixtureFor(static_cast<int>(state.range(0)));
    CEncapFamilyTable& table = *fixture.family->GetEncapFamilyTable();
    std::u16string value;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        for (size_t i = 0; i < fixture.rows.size(); ++i) {
            table.SetValue(fixture.rows[i], kColumn, u"de-DE", flip ? u"Mutter A" : u"Mutter B", false);
            const std::u16string& next = fixture.rows[(i + 1) % fixture.rows.size()];
            table.ClearCachedValue(next, kColumn);
            table.GetValue(next, kColumn, u"de-DE", value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSample);
}

BENCHMARK(BM_LocalizedRead)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalizedWrite)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalizedWriteThenRead)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, the cost per cell at 4,000 members over that at 2,000, and at
// 50,000 over that at 10,000.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const size_t slash = name.find('/');
            if (slash != std::string::npos && run.iterations > 0)
                m_perCell[name.substr(0, slash)][name.substr(slash + 1)] =
                    run.GetAdjustedRealTime() / kSample; // in the benchmark's unit
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {{"2000", "4000"}, {"10000", "50000"}};
        std::printf("\ncost per cell, larger family / smaller family (1.0 = flat):\n");
        for (const auto& [name, sizes] : m_perCell)
            for (const auto& [smaller, larger] : pairs) {
                const auto small = sizes.find(smaller), large = sizes.find(larger);
                if (small != sizes.end() && large != sizes.end() && small->second > 0)
                    std::printf("  %-28s %6s / %-6s %.2f\n", name.c_str(), larger, smaller,
                                large->second / small->second);
            }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_perCell;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
